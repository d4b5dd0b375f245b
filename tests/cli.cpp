/*
 * Runs a program as a child process in a temporary directory and compares its exit status, its
 * output and the files it leaves with what a case expects. check lays out the inputs, starts a
 * thread for each FIFO end to be served, calls run, joins the threads and only then compares.
 * Directory listings are Files maps from relative name to contents, with a trailing '/' for an
 * empty directory, "-> " before a link's target and "| fifo" for a FIFO.
 */
#include "cli.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace alkit::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "alkit-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in pattern, so path_ can be set only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Every step reports through ec, since a destructor must not throw; what cannot be removed stays
  // behind.
  std::error_code ec;
  // Tests may leave directories without write permission behind.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The iterator enters a directory only at the next increment, so the permissions given here
    // come in time for it.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, ec);
  }
  fs::remove_all(path_, ec);
}

void TempDir::write(const Files& files, const std::set<std::string>& executable) const {
  for (const auto& [name, contents] : files) {
    fs::path target = fs::path(path_) / name;
    if (!name.empty() && name.back() == '/') {
      fs::create_directories(target);
      continue;
    }
    fs::create_directories(target.parent_path());
    // The temporary stream is closed at the end of this statement, so the contents are complete
    // before the permissions change.
    std::ofstream(target, std::ios::binary) << contents;
    if (executable.count(name)) {
      fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
  }
}

void TempDir::link(const std::string& name, const std::string& target) const {
  fs::path at = fs::path(path_) / name;
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

void TempDir::fifo(const std::string& name) const {
  fs::path at = fs::path(path_) / name;
  fs::create_directories(at.parent_path());
  if (::mkfifo(at.c_str(), 0644) != 0) {
    throw std::runtime_error("mkfifo failed");
  }
}

// On a name in both, the contents from more win.
Files with(Files files, const Files& more) {
  for (const auto& [name, contents] : more) files[name] = contents;
  return files;
}

Files without(Files files, const std::string& name) {
  files.erase(name);
  return files;
}

// A file that cannot be opened reads as "", just like an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Files TempDir::read() const {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(path_)) {
    std::string name = entry.path().lexically_relative(path_).string();
    // Links are tested first because is_fifo and is_directory follow them and would report the
    // target's type. FIFOs come before the plain read, which could block on them.
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_fifo()) {
      files[name] = "| fifo";
    } else if (entry.is_directory()) {
      // A directory with entries is implied by their names; listing only empty ones lets a case
      // expect exactly what it names.
      if (fs::is_empty(entry.path())) files[name + "/"] = "";
    } else {
      files[name] = read_file(entry.path().string());
    }
  }
  return files;
}

std::string program_path(const std::string& program) {
  return std::string(ALKIT_BIN_DIR) + "/" + program;
}

// Standard output and error go to files in a directory of their own: they never appear in a
// listing of cwd, and the program cannot stall on a full pipe while nobody reads.
RunResult run(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& cwd, const std::map<std::string, std::string>& env,
              const RunOptions& options) {
  TempDir io;
  std::string out_path = io.path() + "/out";
  std::string err_path = io.path() + "/err";
  std::string path = program_path(program);

  // Seed and thread settings of the caller's shell are dropped, so that they reach the program
  // only through env. The compared lengths include the '=', so a longer variable name with the
  // same start is kept.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ALKIT_SEED=", 11) != 0 && std::strncmp(*e, "ALKIT_THREADS=", 14) != 0) {
      environment.emplace_back(*e);
    }
  }
  for (const auto& [key, value] : env) environment.push_back(key + "=" + value);
  std::vector<char*> envp;
  // envp and argv point into these strings, so neither vector of strings may change from here to
  // execve. Building them before the fork also spares the child any allocation, which could hang
  // if another thread held the allocator's lock at that moment.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_copy = arguments;
  std::vector<char*> argv{path.data()};
  for (std::string& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A FIFO's writer thread (check) must not end the test when the program stops reading.
  static const bool pipes_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipes_ignored;
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = options.stdout_full ? ::open("/dev/full", O_WRONLY)
                                  : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = options.stderr_full ? ::open("/dev/full", O_WRONLY)
                                  : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit leaves without flushing stdio buffers copied from the test process or running its exit
    // handlers. Status 126 means that the setup failed, 127 that execve did.
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    // The test process ignores SIGPIPE for the threads that write FIFOs; the program starts
    // with the default.
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Closing comes after dup2, which would otherwise open the standard descriptors again.
    for (int fd : options.closed) ::close(fd);
    // The captured output and error are regular files too, so this limit also applies to them.
    if (options.file_size > 0) {
      const struct rlimit limit = {static_cast<rlim_t>(options.file_size),
                                   static_cast<rlim_t>(options.file_size)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    // Nothing else of the test process reaches the program, so that limits on open files count
    // its own descriptors alone.
    ::close_range(3, ~0U, 0);
    if (options.open_files > 0) {
      // Without a separate hard limit both are equal, which leaves an unprivileged program no room
      // to raise its own; a larger hard limit lets a case exercise that.
      long hard = options.open_files_hard > 0 ? options.open_files_hard : options.open_files;
      const struct rlimit limit = {static_cast<rlim_t>(options.open_files),
                                   static_cast<rlim_t>(hard)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  RunResult result;
  int status = 0;
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::minutes(1);
  bool killed = false;
  // WNOHANG returns 0 while the child runs, so the loop can watch both time limits. After
  // kill_after it sends one SIGKILL and keeps polling until the child is reaped.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (options.kill_after.count() > 0 && !killed &&
        std::chrono::steady_clock::now() >= start + options.kill_after) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << program << " did not end within a minute";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Death by a signal is reported as a shell does: SIGKILL, number 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

namespace {

// The other end of the FIFOs of a case, each served by a thread while the program runs.
class FifoEnds {
 public:
  // A thread still joinable when destroyed would terminate the process. After an explicit stop the
  // list is empty and this call joins nothing.
  ~FifoEnds() { stop(); }

  // Writes contents to the FIFO at path once a reader has opened it, then closes it.
  void feed(const std::string& path, const std::string& contents) {
    threads_.emplace_back([this, path, contents] {
      int fd = -1;
      while (fd < 0 && !stopping_) {
        // A non-blocking open for writing fails until a reader exists. Retrying lets stopping_ end
        // the wait, whereas a blocking open would hang the join if the program never opened the
        // FIFO.
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (fd < 0) return;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      // In blocking mode a write waits for room and may still take only part of the bytes. Once
      // the reader has gone it fails, SIGPIPE being ignored, and the rest is dropped.
      for (size_t done = 0; done < contents.size();) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    });
  }

  // Opens the FIFO at path for reading now and reads it until its writer closes it.
  void drain(const std::string& name, const std::string& path) {
    // Opened here and not in the thread, so that a reader is present before the program starts.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << "cannot open " << path;
    // The reference stays valid while later calls add other names, because inserting into a map
    // does not move its elements.
    std::string& bytes = drained_[name];
    threads_.emplace_back([this, fd, &bytes] {
      for (;;) {
        // Before a writer comes, poll reports nothing; once it has gone, a hang-up, and read
        // gives the end.
        struct pollfd wait = {fd, POLLIN, 0};
        // The 10 ms timeout bounds how long stopping_ goes unnoticed. The flag is looked at only
        // when poll reports nothing, so bytes already in the FIFO are read first.
        if (::poll(&wait, 1, 10) > 0) {
          char buffer[4096];
          ssize_t n = ::read(fd, buffer, sizeof buffer);
          if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
          if (n == 0) break;
        } else if (stopping_) {
          break;
        }
      }
      ::close(fd);
    });
  }

  // Waits for every thread; the feeds not yet taken are given up.
  void stop() {
    stopping_ = true;
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  // To be read only after stop, as the threads append to these strings until they are joined.
  const Files& drained() const { return drained_; }

 private:
  std::atomic<bool> stopping_ = false;
  Files drained_;
  std::vector<std::thread> threads_;
};

}  // namespace

void check(const CliCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  dir.write(c.inputs, c.executable);
  for (const auto& [name, target] : c.links) dir.link(name, target);
  for (const std::string& name : c.fifos) dir.fifo(name);
  FifoEnds ends;
  for (const auto& [name, contents] : c.fed_fifos) {
    dir.fifo(name);
    ends.feed(dir.path() + "/" + name, contents);
  }
  for (const std::string& name : c.drained_fifos) {
    dir.fifo(name);
    ends.drain(name, dir.path() + "/" + name);
  }
  int held = -1;
  if (!c.locked.empty()) {
    // An flock lock belongs to this open file description, so the program's own open of the file
    // meets it as a lock held by someone else.
    held = ::open((dir.path() + "/" + c.locked).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(held >= 0 && ::flock(held, LOCK_EX) == 0) << "cannot lock " << c.locked;
  }
  RunResult r = run(c.program, c.arguments, dir.path(), c.env, c.options);
  if (held >= 0) ::close(held);
  // Joining first makes the drained bytes complete before they are compared below.
  ends.stop();
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  Files left = dir.read();
  // Replaces the plain "| fifo" entry, so the expected files can state what the program wrote; a
  // FIFO that got nothing reads "| fifo " with the blank.
  for (const auto& [name, bytes] : ends.drained()) left[name] = "| fifo " + bytes;
  expect_files(left, c.files);
}

// Compares in both directions with non-fatal failures, so that one run shows every missing,
// differing and unexpected file.
void expect_files(const Files& got, const Files& expected) {
  for (const auto& [name, contents] : expected) {
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << "missing file " << name;
    } else {
      EXPECT_EQ(it->second, contents) << "in file " << name;
    }
  }
  for (const auto& [name, contents] : got) {
    if (!expected.count(name)) ADD_FAILURE() << "unexpected file " << name << ":\n" << contents;
  }
}

}  // namespace alkit::test
