// Buffered output files that detect every lost write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "workers.hpp"

namespace alkit {

class OutFile;

// Threads that make the write(2) calls of the OutFiles handed to them, so that filling the next
// buffer overlaps the kernel's copy of the last one into the page cache. A file has at most one
// buffer queued or being written, so its bytes arrive in order whichever thread writes them. Its
// destructor asserts that it outlives those OutFiles. After the first failed write every later
// hand-over or close of its files throws that failure. The buffers already handed over are still
// written, a refused one stays with its file, and a file whose own write failed writes nothing
// more: each file keeps a prefix of its bytes, as it does when it writes for itself.
class WriteBehind {
 public:
  // Up to threads threads (fewer when no more can be started; with none, the files write for
  // themselves). Several threads help only where several files fill at once.
  explicit WriteBehind(int threads = 1);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

 private:
  friend class OutFile;
  // One per file: whether a buffer of it is queued or being written.
  struct Slot {
    bool busy = false;
    bool failed = false;  // a write of this file failed: no later byte may follow the gap
    std::string name;
  };
  struct Job {
    int fd;
    const char* data;
    size_t size;
    Slot* slot;
    int error = 0;  // of the write, 0 when it succeeded
  };
  friend class Workers<WriteBehind, Job>;

  // Queues size bytes at data for fd, once the slot's previous buffer is written.
  void submit(Slot& slot, int fd, const char* data, size_t size);
  // Waits until the slot's buffer is written; with check, throws the failure if there was one.
  void wait_idle(Slot& slot, bool check);
  [[noreturn]] void throw_failure() const;
  void run(Job& job);
  void finish(Job& job);

  std::string failure_;  // the first failed write's message, under the workers' lock
  int files_ = 0;        // OutFiles handed to it and not yet destroyed, counted on their thread
  Workers<WriteBehind, Job> workers_;
};

// An output stream on a file descriptor with its own buffer, written with one write(2) per
// full buffer. Every failed write throws Error "Write error on <name>: <reason>\n", status 1.
class OutFile {
 public:
  static constexpr size_t kDefaultBuffer = 1 << 16;

  // Opens path for writing and empties it, as a set of one output (OutputSet, unlocked). When
  // it cannot be opened, throws Error(message_prefix + path + message_suffix,
  // open_failure_status), the caller choosing the message and status.
  static OutFile open(const std::string& path, const std::string& message_prefix,
                      int open_failure_status, size_t buffer_size = kDefaultBuffer,
                      const std::string& message_suffix = "\n");
  // Takes over fd, an open descriptor for the file at path, which close() closes; written is
  // what this process has already written through fd (a copy made before, say).
  static OutFile adopt(int fd, std::string path, size_t buffer_size = kDefaultBuffer,
                       uint64_t written = 0);

  // The process's standard output; close() flushes it and leaves the descriptor open.
  static OutFile standard_output(size_t buffer_size = kDefaultBuffer);
  // The process's standard error, for output that must be checked like any other.
  static OutFile standard_error(size_t buffer_size = kDefaultBuffer);

  OutFile(OutFile&& other) noexcept;
  OutFile& operator=(OutFile&&) = delete;
  OutFile(const OutFile&) = delete;
  ~OutFile();

  void write(std::string_view text) {
    if (text.size() <= capacity_ - used_) {
      __builtin_memcpy(buffer_.get() + used_, text.data(), text.size());
      used_ += text.size();
    } else {
      write_slow(text);
    }
  }
  void put(char c) {
    if (used_ == capacity_) flush();
    buffer_[used_++] = c;
  }
  // Writes text and the line end "\n".
  void write_line(std::string_view text) {
    write(text);
    put('\n');
  }
  // Writes value in decimal.
  void write_int(int64_t value);

  // Writes head then tail and hands them, with everything buffered before, to the kernel in a
  // single write, however long they are, so that a process killed between writes leaves the
  // record whole or absent. A write that fails part-way cuts the file back to where the write
  // began before the failure is thrown: for files that this process alone writes, at their end.
  void write_record(std::string_view head, std::string_view tail);

  // Whether the path the file was opened by still names the open file and, for a regular file,
  // the file is as long as what this process has handed to the kernel through it: false when
  // it has been removed or replaced (a rename over it, say), so that further writes would reach
  // no one, and when another process has emptied it or written to it.
  bool is_intact() const;

  // From now on, full buffers go to writer's thread while this one fills a second buffer.
  // For outputs whose lines need not reach the kernel at once.
  void hand_writes_to(WriteBehind& writer);

  // Hands everything buffered to the kernel (with a WriteBehind, to its thread).
  void flush();
  // Flushes, then closes the descriptor and checks the close; idempotent.
  void close();

  const std::string& name() const { return name_; }

 private:
  OutFile(int fd, std::string name, size_t buffer_size, bool owns_fd);
  void write_slow(std::string_view text);
  void write_all(const char* data, size_t size);
  // Waits until the WriteBehind, if any, has written this file's buffers.
  void drain();
  // Throws the write error errno error on this file.
  [[noreturn]] void write_failed(int error) const;

  int fd_;
  std::string name_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t used_ = 0;
  uint64_t written_ = 0;  // bytes handed to the kernel, or to a WriteBehind
  bool owns_fd_;
  WriteBehind* writer_ = nullptr;
  std::unique_ptr<char[]> spare_;  // the buffer being written behind
  std::unique_ptr<WriteBehind::Slot> slot_;
};

// The outputs of one run, opened together so that no file is emptied while two of their names,
// or an output and one of the run's inputs, are one file: each output is opened without being
// emptied (and created when missing, through a symbolic link included), compared by device and
// inode with the inputs and the outputs opened before it, and only once all of them are open
// are they emptied together.
class OutputSet {
 public:
  // inputs: the paths of the run's inputs, each opened and checked before any output is (so that
  // a refused input leaves every output as it was), and looked up here once: a path that names
  // no file by then no longer names the file the run reads. status: that of every refusal. With
  // lock_first, the first file opened is locked (see open).
  OutputSet(const std::vector<std::string>& inputs, int status, bool lock_first = true);
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  // Closes the descriptors not released.
  ~OutputSet();

  // Opens path for writing, created if missing but not emptied, with flags (O_APPEND, say) added
  // to open's. Returns false, errno set, when it cannot be opened. Throws Error with the set's
  // status, before anything is emptied:
  // - "<path> is a FIFO without a reader\n": open(2) does not wait for one; a FIFO with a reader
  //   is written as a stream;
  // - "<path> is in use by another run\n": the first file takes an exclusive advisory lock (flock;
  //   on a file system without such locks it stays unlocked), which lasts as long as its
  //   descriptor, so that a second run on the same outputs stops before it has changed anything;
  // - "Output file <path> is the input file <input>\n" and "Output files <earlier> and <path> are
  //   the same file\n": two names of one file.
  bool open(const std::string& path, int flags = 0);

  // Empties every regular file opened (devices and FIFOs are written as they are). Throws Error
  // "Can't empty <path>: <reason>\n" with the set's status when one cannot be.
  void empty();

  size_t size() const { return files_.size(); }
  const std::string& path(size_t i) const { return files_[i].path; }
  // The descriptor of the i-th file opened.
  int fd(size_t i) const { return files_[i].fd; }
  // The same, from now on the caller's to close.
  int release(size_t i);

 private:
  struct Identity {
    uint64_t device;
    uint64_t inode;
    bool operator==(const Identity&) const = default;
  };
  struct IdentityHash {
    size_t operator()(const Identity& id) const {
      return id.inode * 0x9e3779b97f4a7c15u ^ id.device;
    }
  };
  struct Opened {
    int fd;
    std::string path;
    bool regular;
  };
  // Throws the refusal when the file just opened as files_.back() is an input or an earlier output.
  void refuse_second_name(const Identity& id);

  std::vector<std::string> inputs_;
  std::unordered_map<Identity, size_t, IdentityHash> input_ids_;   // -> index in inputs_
  std::unordered_map<Identity, size_t, IdentityHash> output_ids_;  // -> index in files_
  std::vector<Opened> files_;
  int status_;
  bool lock_first_;
};

}  // namespace alkit
