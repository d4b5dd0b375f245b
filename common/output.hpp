// Buffered output files that detect every lost write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "workers.hpp"

namespace alkit {

// locked_truncate: emptied only once an exclusive advisory lock is held (see open_locked).
enum class OpenMode { truncate, append, locked_truncate };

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

  // Opens path for writing (created if missing). On failure throws Error(message_prefix + path
  // + message_suffix, open_failure_status), the caller choosing the message and status.
  static OutFile open(const std::string& path, OpenMode mode, const std::string& message_prefix,
                      int open_failure_status, size_t buffer_size = kDefaultBuffer,
                      const std::string& message_suffix = "\n");
  // Takes over fd, an open descriptor for the file at path, which close() closes.
  static OutFile adopt(int fd, std::string path, size_t buffer_size = kDefaultBuffer);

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

  // Whether the path the file was opened by still names the open file; false when it has been
  // removed or replaced (a rename over it, say), so that further writes would reach no one.
  bool path_names_file() const;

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
  bool owns_fd_;
  WriteBehind* writer_ = nullptr;
  std::unique_ptr<char[]> spare_;  // the buffer being written behind
  std::unique_ptr<WriteBehind::Slot> slot_;
};

// Whether both paths name the same existing file.
bool same_file(const std::string& a, const std::string& b);

// Throws Error("Output file <output> is the input file <input>\n", status) when both paths name
// the same existing file: emptying it would destroy the input and fault reads of its mapping.
void refuse_input_as_output(const std::string& input, const std::string& output, int status);

// Opens path for writing (created if missing; flags are added to open's) and takes an exclusive
// advisory lock on it before emptying it, so that a second run on the same outputs stops before
// it has changed anything. The lock lasts as long as the descriptor; on a file system without
// advisory locks the file is opened unlocked. Returns the descriptor, or -1 with errno set when
// the file cannot be opened or emptied. Throws Error "<path> is in use by another run\n" with
// lock_status when another process holds the lock.
int open_locked(const std::string& path, int flags, int lock_status);

}  // namespace alkit
