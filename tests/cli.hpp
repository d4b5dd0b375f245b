// Running the built programs in fresh temporary directories, for the command-line tests.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace alkit::test {

// Relative path -> contents, for the files of a directory tree.
using Files = std::map<std::string, std::string>;

// A directory made empty for one test and removed with everything in it afterwards.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  // Writes files below the directory, making subdirectories; names in executable get mode 0755.
  void write(const Files& files, const std::set<std::string>& executable = {}) const;
  // Makes the symbolic link name (below the directory) pointing at target.
  void link(const std::string& name, const std::string& target) const;
  // Makes the FIFO name below the directory, making subdirectories.
  void fifo(const std::string& name) const;
  // Every regular file below the directory with its contents; directories that hold no file
  // appear as "name/" with empty contents, symbolic links as "-> target" and are not followed,
  // FIFOs as "| fifo".
  Files read() const;

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Faults the child process runs under.
struct RunOptions {
  bool stdout_full = false;   // standard output on /dev/full
  bool stderr_full = false;   // standard error on /dev/full
  long open_files = 0;        // soft RLIMIT_NOFILE, when above 0
  long open_files_hard = 0;   // hard RLIMIT_NOFILE, when above 0; else the soft one
  long file_size = 0;         // RLIMIT_FSIZE in bytes, when above 0
  std::set<int> closed = {};  // standard descriptors (0, 1, 2) the program starts without
  // SIGKILL after this long, when above 0; the status is then 128 + 9 unless it ended before.
  std::chrono::microseconds kill_after{0};
};

// Path of a built program.
std::string program_path(const std::string& program);

// Runs a built program in directory cwd with standard input from /dev/null. ALKIT_SEED and
// ALKIT_THREADS are taken from env when given there and removed from the environment otherwise;
// a run that takes more than a minute is killed.
RunResult run(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& cwd, const std::map<std::string, std::string>& env = {},
              const RunOptions& options = {});

// One golden command-line case: the files it starts with, the command, and everything that must
// hold afterwards, every file left in the directory included.
struct CliCase {
  std::string name = {};
  std::string program = {};
  std::vector<std::string> arguments = {};
  Files inputs = {};
  std::string out = {};
  std::string err = {};
  int status = 0;
  Files files = {};  // every file afterwards, inputs included
  std::map<std::string, std::string> env = {{"ALKIT_SEED", "1"}};
  std::set<std::string> executable = {};
  std::map<std::string, std::string> links = {};  // symbolic links made before the run
  std::set<std::string> fifos = {};               // FIFOs made before the run
  // FIFOs made before the run that a thread writes with these bytes once the program has opened
  // them for reading, and closes.
  Files fed_fifos = {};
  // FIFOs made before the run and opened for reading before it, read by a thread until the
  // program closes them: in files as "| fifo " and the bytes read.
  std::set<std::string> drained_fifos = {};
  std::string locked = {};  // a file of inputs that another process holds locked during the run
  RunOptions options = {};
};

// Runs the case in a fresh directory and checks status, both streams and the files left.
void check(const CliCase& c);

// Fails the test for every file of expected that got lacks or holds otherwise, and for every
// file of got that expected does not name.
void expect_files(const Files& got, const Files& expected);

// files with the entries of more added or replaced.
Files with(Files files, const Files& more);
// files without the entry name.
Files without(Files files, const std::string& name);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace alkit::test
