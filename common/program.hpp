// What every program shares on its command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.hpp"
#include "random.hpp"
#include "rules.hpp"

namespace alkit {

// Whether a program draws random numbers, and so takes a seed at start-up.
enum class Randomness { seeded, none };

struct ProgramInfo {
  const char* name;
  const char* arguments;    // the usage text after the program name, e.g. "T predictions file"
  const char* description;  // a few lines for --help, each ending in '\n'
  Randomness randomness;
};

// What a program's body starts with.
struct Startup {
  int argc;
  char** argv;
  Rng* rng;     // seeded by startup_seed(); null for a program that draws nothing
  int threads;  // thread_budget()
};

// What every program does first: opens /dev/null on each of the descriptors 0, 1 and 2 that is
// closed, so that no file the program opens takes one of them (the text meant for standard error
// would land in it), and ignores SIGXFSZ, so that a write past the file-size limit fails with
// EFBIG and is reported like any lost write instead of ending the process.
void start_program();

// Answers -h, --help and --version given as the first argument, on standard output. Returns
// true when it did (the program then exits with status 0); throws Error on a failed write.
bool answer_info_option(int argc, char** argv, const ProgramInfo& info);

// "Usage: <argv0> <arguments>\n" as an Error with the given status.
[[noreturn]] void throw_usage(const char* argv0, const ProgramInfo& info, int status);

// The C library's atoi: leading white space, an optional sign, decimal digits up to the first
// other character, 0 without digits; values beyond the range of long saturate there and are
// then cut to 32 bits, as the C library's conversion does.
int32_t atoi_compatible(const char* text);

// The C library's atof: the longest prefix that strtod reads, 0 when there is none.
double atof_compatible(const char* text);

// The part of a dataset stem before its first '/'; "." when the stem has none.
std::string experiment_directory(const std::string& stem);

// directory with one trailing '/' removed, if it has one: "out/" and "out" name the same files.
std::string without_trailing_slash(std::string directory);

// A directory argument with one trailing '/' removed; throws Error (status 1) for an empty
// argument, which would make the paths below it paths in the root directory.
std::string directory_argument(const char* argument);

// Decimal text of a count.
std::string decimal(int64_t value);

// The value of the environment variable name, a decimal number from low to high; nullopt when it
// is not set. Any other value throws Error "<name> must be a decimal number from <low> to <high>,
// not \"<value>\"\n", status 1.
std::optional<uint64_t> environment_number(const char* name, uint64_t low, uint64_t high);

// The most threads this run may use at once, its own included: ALKIT_THREADS when set (a decimal
// number 1 .. 256; anything else throws Error, status 1), else 1, a single thread.
int thread_budget();

// Raises the soft limit on open files to the hard limit, so that large committees and sample
// counts work wherever the system allows them; failures leave the limit as it was.
void raise_open_file_limit();

// How many more files the process can open at once under its soft limit (the descriptors it has
// open counted from /proc/self/fd); nullopt when that cannot be told.
std::optional<uint64_t> open_files_left();

// The skeleton of every program, its start-up order stated once: every failure reported in one
// place (guarded), the standard descriptors and SIGXFSZ (start_program), -h, --help and
// --version, the seed of a program that draws, ALKIT_THREADS (checked by every program), and
// only then body(startup), which reads the arguments and does the work. Returns the exit status:
// kSuccess when body returns, else the status of what it threw.
template <class Body>
int run_program(const ProgramInfo& info, int argc, char** argv, Body&& body) {
  return guarded([&] {
    start_program();
    if (answer_info_option(argc, argv, info)) return kSuccess;
    std::optional<Rng> rng;
    if (info.randomness == Randomness::seeded) rng.emplace(startup_seed());
    const int threads = thread_budget();
    body(Startup{argc, argv, rng ? &*rng : nullptr, threads});
    return kSuccess;
  });
}

}  // namespace alkit
