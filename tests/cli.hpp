// Running the built programs in fresh temporary directories, for the command-line tests.
#pragma once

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
  // Every regular file below the directory with its contents; directories that hold no file
  // appear as "name/" with empty contents.
  Files read() const;

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Path of a built program.
std::string program_path(const std::string& program);

// Runs a built program in directory cwd with standard input from /dev/null. ALKIT_SEED is taken
// from env when given there and removed from the environment otherwise; a run that takes more
// than a minute is killed.
RunResult run(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& cwd, const std::map<std::string, std::string>& env = {});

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
};

// Runs the case in a fresh directory and checks status, both streams and the files left.
void check(const CliCase& c);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace alkit::test
