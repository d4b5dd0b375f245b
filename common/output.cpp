#include "output.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "error.hpp"
#include "rules.hpp"
#include "write.hpp"

namespace alkit {

WriteBehind::WriteBehind(int threads) : workers_(*this, threads) {}

// Queued jobs point into the buffers and slots of OutFiles, whose destructor waits for its job
// before freeing them.
WriteBehind::~WriteBehind() {
  assert(files_ == 0 && "a WriteBehind must outlive the files handed to it");
}

void WriteBehind::run(Job& job) {
  job.error = write_fully(job.fd, job.data, job.size);
}

void WriteBehind::finish(Job& job) {
  if (job.error != 0) {
    job.slot->failed = true;
    // Only the first failure is kept, and it stops later hand-overs of every file, not just this
    // one.
    if (failure_.empty()) failure_ = system_message("Write error on", job.slot->name, job.error);
  }
  job.slot->busy = false;
}

void WriteBehind::throw_failure() const {
  throw Error(failure_, kError);
}

void WriteBehind::submit(Slot& slot, int fd, const char* data, size_t size) {
  std::unique_lock lock(workers_.mutex());
  // At most one job per slot is outstanding, which keeps a file's blocks in order and means its
  // spare buffer is no longer being read.
  workers_.wait(lock, [&] { return !slot.busy; });
  if (!failure_.empty()) throw_failure();
  slot.busy = true;
  workers_.push({fd, data, size, &slot});
}

void WriteBehind::wait_idle(Slot& slot, bool check) {
  std::unique_lock lock(workers_.mutex());
  workers_.wait(lock, [&] { return !slot.busy; });
  if (check && !failure_.empty()) throw_failure();
}

OutFile::OutFile(int fd, std::string name, size_t buffer_size, bool owns_fd)
    : fd_(fd),
      name_(std::move(name)),
      buffer_(new char[buffer_size]),
      capacity_(buffer_size),
      owns_fd_(owns_fd) {}

OutFile OutFile::open(const std::string& path, const std::string& message_prefix,
                      int open_failure_status, size_t buffer_size,
                      const std::string& message_suffix) {
  OutputSet set({}, open_failure_status, false);
  if (!set.open(path)) throw Error(message_prefix + path + message_suffix, open_failure_status);
  set.empty();
  return adopt(set.release(0), path, buffer_size);
}

OutFile OutFile::adopt(int fd, std::string path, size_t buffer_size, uint64_t written) {
  OutFile file(fd, std::move(path), buffer_size, true);
  file.written_ = written;
  return file;
}

OutFile OutFile::standard_output(size_t buffer_size) {
  return OutFile(STDOUT_FILENO, "standard output", buffer_size, false);
}

OutFile OutFile::standard_error(size_t buffer_size) {
  return OutFile(STDERR_FILENO, "standard error", buffer_size, false);
}

// The moved-from file is left with no descriptor, bytes or writer, so its destructor does nothing;
// a job under way stays valid because the slot and both buffers keep their heap addresses.
OutFile::OutFile(OutFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_),
      used_(std::exchange(other.used_, 0)),
      written_(other.written_),
      owns_fd_(other.owns_fd_),
      writer_(std::exchange(other.writer_, nullptr)),
      spare_(std::move(other.spare_)),
      slot_(std::move(other.slot_)) {}

OutFile::~OutFile() {
  // Reached without close() only when the run is already failing; what is buffered is still
  // handed on, so that a sample or log holds every line written before the failure.
  if (writer_ != nullptr) {
    writer_->wait_idle(*slot_, false);
    // After a failed block the file has a gap, so the bytes that should follow it are dropped;
    // clearing writer_ makes the flush below write directly.
    if (slot_->failed) used_ = 0;
    --std::exchange(writer_, nullptr)->files_;
  }
  if (fd_ >= 0 && used_ > 0) {
    try {
      flush();
    } catch (const Error&) {
    }
  }
  if (fd_ >= 0 && owns_fd_) ::close(fd_);
}

void OutFile::hand_writes_to(WriteBehind& writer) {
  // Without running workers the file goes on writing directly. Call this once per file, since the
  // destructor counts files_ down only once.
  if (!writer.workers_.running()) return;
  writer_ = &writer;
  ++writer.files_;
  spare_.reset(new char[capacity_]);
  slot_ = std::make_unique<WriteBehind::Slot>();
  slot_->name = name_;
}

void OutFile::drain() {
  if (writer_ != nullptr) writer_->wait_idle(*slot_, true);
}

void OutFile::write_failed(int error) const {
  throw Error(system_message("Write error on", name_, error), kError);
}

void OutFile::write_all(const char* data, size_t size) {
  int error = write_fully(fd_, data, size);
  if (error != 0) write_failed(error);
  written_ += size;
}

void OutFile::write_record(std::string_view head, std::string_view tail) {
  drain();
  struct iovec pieces[3] = {{buffer_.get(), 0},
                            {const_cast<char*>(head.data()), head.size()},
                            {const_cast<char*>(tail.data()), tail.size()}};
  // A record too long for the buffer goes out with the buffered bytes in one writev, without
  // being joined with them in memory first.
  int count = 3;
  // With capacity 100 and 40 bytes waiting, a record of 50 is joined into one piece of 90, while
  // one of 70 goes out as separate pieces.
  if (head.size() + tail.size() <= capacity_ - used_) {
    write(head);
    write(tail);
    count = 1;
  }
  // Read after the writes above so that it covers a buffered record, and zeroed before writing so
  // that the destructor does not send the bytes again.
  pieces[0].iov_len = std::exchange(used_, 0);
  size_t written = 0;
  int error = write_fully(fd_, pieces, count, written);
  if (error != 0) {
    // A full device or a size limit stopped the record part-way: the file ends at its last
    // whole record again, as it would had the record never been written.
    struct stat st;
    // Only a regular file can be cut back: at 1030 bytes with 30 of them from this call, it
    // returns to 1000.
    if (written > 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) >= written) {
      while (::ftruncate(fd_, st.st_size - static_cast<off_t>(written)) != 0 && errno == EINTR) {
      }
    }
    write_failed(error);
  }
  written_ += written;
}

void OutFile::flush() {
  if (used_ == 0) return;
  if (writer_ == nullptr) {
    write_all(buffer_.get(), std::exchange(used_, 0));
    return;
  }
  // A hand-over refused for another file's failure keeps the bytes, which the destructor then
  // writes, as this file would have written them for itself.
  writer_->submit(*slot_, fd_, buffer_.get(), used_);
  written_ += std::exchange(used_, 0);
  // The worker may still be reading the old buffer, now spare_; the one swapped in is free because
  // submit waited for the previous job.
  buffer_.swap(spare_);
}

void OutFile::write_slow(std::string_view text) {
  flush();
  // Text as long as the buffer or longer skips it, but only after drain, or it could overtake the
  // block just handed over.
  if (text.size() >= capacity_) {
    drain();
    write_all(text.data(), text.size());
  } else {
    std::memcpy(buffer_.get(), text.data(), text.size());
    used_ = text.size();
  }
}

void OutFile::write_int(int64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  write(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

void OutFile::close() {
  if (fd_ < 0) return;
  flush();
  drain();
  int fd = std::exchange(fd_, -1);
  if (owns_fd_ && ::close(fd) != 0 && errno != EINTR) {
    write_failed(errno);
  }
}

bool OutFile::is_intact() const {
  struct stat named, open;
  if (::stat(name_.c_str(), &named) != 0 || ::fstat(fd_, &open) != 0 ||
      named.st_dev != open.st_dev || named.st_ino != open.st_ino) {
    return false;
  }
  // written_ leaves out bytes still buffered: after adopting 500 bytes and writing a 20-byte
  // record, any size but 520 means another writer or a truncation.
  return !S_ISREG(open.st_mode) || static_cast<uint64_t>(open.st_size) == written_;
}

OutputSet::OutputSet(const std::vector<std::string>& inputs, int status, bool lock_first)
    : inputs_(inputs), status_(status), lock_first_(lock_first) {
  for (size_t i = 0; i < inputs_.size(); ++i) {
    struct stat st;
    if (::stat(inputs_[i].c_str(), &st) == 0) {
      input_ids_.try_emplace({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
                             i);
    }
  }
}

OutputSet::~OutputSet() {
  for (const Opened& file : files_) {
    if (file.fd >= 0) ::close(file.fd);
  }
}

int OutputSet::release(size_t i) {
  return std::exchange(files_[i].fd, -1);
}

void OutputSet::refuse_second_name(const Identity& id) {
  const std::string& path = files_.back().path;
  if (auto input = input_ids_.find(id); input != input_ids_.end()) {
    throw Error("Output file " + path + " is the input file " + inputs_[input->second] + "\n",
                status_);
  }
  auto [earlier, inserted] = output_ids_.try_emplace(id, files_.size() - 1);
  if (!inserted) {
    throw Error(
        "Output files " + files_[earlier->second].path + " and " + path + " are the same file\n",
        status_);
  }
}

bool OutputSet::open(const std::string& path, int flags) {
  // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of holding the open.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | flags, 0666);
  if (fd < 0) {
    int error = errno;
    struct stat st;
    if (error == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      throw Error(path + " is a FIFO without a reader\n", status_);
    }
    errno = error;
    return false;
  }
  files_.push_back({fd, path, false});
  struct stat st;
  int mode = ::fcntl(fd, F_GETFL);
  if (mode < 0 || ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) != 0 || ::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    files_.pop_back();
    errno = error;
    return false;
  }
  files_.back().regular = S_ISREG(st.st_mode);
  // The lock keeps two runs out of one set of files; a device or a FIFO (/dev/full, /dev/null)
  // is shared by every run that writes there and is not locked.
  if (lock_first_ && files_.size() == 1 && files_.back().regular) {
    int result;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // A file system without advisory locks (ENOLCK, EOPNOTSUPP) leaves the file unlocked rather
    // than the program unusable there.
    if (result != 0 && errno == EWOULDBLOCK)
      throw Error(path + " is in use by another run\n", status_);
  }
  refuse_second_name({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  return true;
}

void OutputSet::empty() {
  for (const Opened& file : files_) {
    // Released descriptors belong to their new owner, and pipes or devices cannot be truncated.
    if (file.fd < 0 || !file.regular) continue;
    int result;
    while ((result = ::ftruncate(file.fd, 0)) != 0 && errno == EINTR) {
    }
    if (result != 0) throw Error(system_message("Can't empty", file.path, errno), status_);
  }
}

}  // namespace alkit
