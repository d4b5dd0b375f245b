/*
 * Prepares the process before a program's own work and turns command-line and environment text
 * into values. run_program calls start_program first, then answer_info_option, then thread_budget,
 * so a bad thread setting does not stop --help. environment_number is the strict parser behind
 * thread_budget and startup_seed, while the atoi and atof forms accept malformed text. Bad
 * settings leave as Error; the open-file limit functions throw nothing.
 */
#include "program.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "error.hpp"
#include "output.hpp"
#include "rules.hpp"

namespace alkit {

void start_program() {
  // Ascending order matters: when fd is reached, every lower descriptor is already open, so fd is
  // the lowest free one.
  for (int fd = 0; fd <= 2; ++fd) {
    // open() takes the lowest free descriptor, which is this one.
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

bool answer_info_option(int argc, char** argv, const ProgramInfo& info) {
  if (argc < 2) return false;
  std::string first = argv[1];
  std::string text;
  if (first == "-h" || first == "--help") {
    text = std::string("Usage: ") + info.name + " " + info.arguments + "\n" + info.description;
  } else if (first == "--version") {
    text = std::string(info.name) + " (alkit) " + ALKIT_VERSION + "\n";
  } else {
    return false;
  }
  OutFile out = OutFile::standard_output();
  out.write(text);
  out.close();
  return true;
}

void throw_usage(const char* argv0, const ProgramInfo& info, int status) {
  throw Error(std::string("Usage: ") + argv0 + " " + info.arguments + "\n", status);
}

int32_t atoi_compatible(const char* text) {
  // With a 64-bit long, "4294967297" is read whole and the unsigned cast keeps its low 32 bits,
  // giving 1.
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtol(text, nullptr, 10)));
}

double atof_compatible(const char* text) {
  return std::strtod(text, nullptr);
}

std::string experiment_directory(const std::string& stem) {
  size_t slash = stem.find('/');
  return slash == std::string::npos ? std::string(".") : stem.substr(0, slash);
}

std::string without_trailing_slash(std::string directory) {
  if (!directory.empty() && directory.back() == '/') directory.pop_back();
  return directory;
}

std::string directory_argument(const char* argument) {
  // Tested before the slash is cut, because "/" also becomes empty there and is accepted.
  if (*argument == '\0')
    throw Error("Empty directory argument: name a directory, \".\" for this one\n", kError);
  return without_trailing_slash(argument);
}

std::string decimal(int64_t value) {
  return std::to_string(value);
}

std::optional<uint64_t> environment_number(const char* name, uint64_t low, uint64_t high) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  std::string_view view(text);
  uint64_t value = 0;
  // from_chars takes no leading blank or '+'. "12x" stops short of the end, and a value too large
  // for 64 bits sets ec, so both are refused. A variable set to nothing is an error, not the same
  // as unset.
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (view.empty() || ec != std::errc() || end != view.data() + view.size() || value < low ||
      value > high) {
    throw Error(std::string(name) + " must be a decimal number from " +
                    decimal(static_cast<int64_t>(low)) + " to " +
                    decimal(static_cast<int64_t>(high)) + ", not \"" + std::string(view) + "\"\n",
                kError);
  }
  return value;
}

int thread_budget() {
  return static_cast<int>(environment_number("ALKIT_THREADS", 1, 256).value_or(1));
}

void raise_open_file_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::optional<uint64_t> open_files_left() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return std::nullopt;
  // ".", ".." and the listing's own descriptor are not counted.
  uint64_t open = 0;
  while (const struct dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.') ++open;
  }
  ::closedir(listing);
  open = open > 0 ? open - 1 : 0;
  // With 0, 1 and 2 open the listing shows four entries, so open is 3 and a limit of 1024 leaves
  // 1021. The comparison keeps the unsigned subtraction from wrapping when the limit is below the
  // count.
  return limit.rlim_cur > open ? limit.rlim_cur - open : 0;
}

}  // namespace alkit
