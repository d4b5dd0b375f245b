// The one loop that hands bytes to the kernel: every raw write of the programs goes through it.
#pragma once

#include <sys/uio.h>

#include <cstddef>

namespace alkit {

// Writes every byte of the count pieces to fd in as few writev(2) calls as the kernel allows,
// again after EINTR and after a short write. Returns 0, or the errno of the failure (EIO when
// the kernel takes nothing); written is the number of bytes the kernel took either way. The
// pieces are advanced past what was written.
int write_fully(int fd, struct iovec* pieces, int count, size_t& written);

// The same for one piece of size bytes at data.
int write_fully(int fd, const char* data, size_t size);

}  // namespace alkit
