#include "write.hpp"

#include <cerrno>

namespace alkit {

int write_fully(int fd, struct iovec* pieces, int count, size_t& written) {
  written = 0;
  for (;;) {
    // Empty pieces are passed over, so that a kernel that takes nothing is told from one that
    // was given nothing.
    while (count > 0 && pieces->iov_len == 0) {
      ++pieces;
      --count;
    }
    if (count == 0) return 0;
    ssize_t n = ::writev(fd, pieces, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    size_t done = static_cast<size_t>(n);
    written += done;
    while (done >= pieces->iov_len) {
      done -= pieces->iov_len;
      pieces->iov_len = 0;
      if (--count == 0) return 0;
      ++pieces;
    }
    pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
    pieces->iov_len -= done;
  }
}

int write_fully(int fd, const char* data, size_t size) {
  struct iovec piece = {const_cast<char*>(data), size};
  size_t written = 0;
  return write_fully(fd, &piece, 1, written);
}

}  // namespace alkit
