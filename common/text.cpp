#include "text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "error.hpp"
#include "rules.hpp"

namespace alkit {

InputView::InputView(InputView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      modified_(other.modified_),
      fd_(std::exchange(other.fd_, -1)),
      slot_(std::exchange(other.slot_, -1)),
      path_(std::move(other.path_)) {}

namespace detail {
std::atomic<int> g_shrunk_mapping = -1;
}  // namespace detail

namespace {

// The mappings being read, for the SIGBUS handler: a file that shrinks under its mapping faults
// every read of a page past its new end. The handler reads begin and size alone; the paths are
// read outside it.
struct MappedRange {
  std::atomic<uintptr_t> begin = 0;
  std::atomic<size_t> size = 0;
  std::string path;
};
constexpr int kMappedRanges = 8;
MappedRange g_mapped[kMappedRanges];
std::mutex g_mapped_lock;
uintptr_t g_page_size = 4096;

void on_bus_error(int, siginfo_t* info, void*) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (int slot = 0; slot < kMappedRanges; ++slot) {
    const uintptr_t begin = g_mapped[slot].begin.load();
    const uintptr_t end = begin + g_mapped[slot].size.load();
    if (begin == 0 || at < begin || at >= end) continue;
    // Zero pages from the faulting one to the end of the mapping: the read that faulted, and
    // every later one, then reads zeros, and the reader reports the change at its next line.
    const uintptr_t page = at & ~(g_page_size - 1);
    long mapped = ::syscall(SYS_mmap, page, end - page, PROT_READ,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (mapped == static_cast<long>(page)) {
      int none = -1;
      detail::g_shrunk_mapping.compare_exchange_strong(none, slot);
      return;
    }
    break;
  }
  // Not a mapped input: the fault the program would have without this handler.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(SIGBUS, &fallback, nullptr);
  ::raise(SIGBUS);
}

// Registers a mapping with the handler, installed with the first one; returns its slot, or -1
// when every slot is taken (the mapping is then read unguarded).
int register_mapping(const char* data, size_t size, const std::string& path) {
  std::lock_guard lock(g_mapped_lock);
  static const bool installed = [] {
    g_page_size = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  if (!installed) return -1;
  for (int slot = 0; slot < kMappedRanges; ++slot) {
    if (g_mapped[slot].begin.load() != 0) continue;
    g_mapped[slot].path = path;
    g_mapped[slot].size.store(size);
    g_mapped[slot].begin.store(reinterpret_cast<uintptr_t>(data));
    return slot;
  }
  return -1;
}

void unregister_mapping(int slot) {
  if (slot < 0) return;
  std::lock_guard lock(g_mapped_lock);
  g_mapped[slot].begin.store(0);
  g_mapped[slot].size.store(0);
}

}  // namespace

void detail::throw_mapping_shrunk() {
  std::string path;
  {
    std::lock_guard lock(g_mapped_lock);
    path = g_mapped[g_shrunk_mapping.load()].path;
  }
  throw Error(path + " changed while being read\n", kError);
}

void check_mappings_intact() {
  if (detail::g_shrunk_mapping.load() >= 0) detail::throw_mapping_shrunk();
}

void InputView::check_unchanged() const {
  check_mappings_intact();
  struct stat st;
  if (::fstat(fd_, &st) != 0 || static_cast<size_t>(st.st_size) != size_ ||
      st.st_mtim.tv_sec != modified_.tv_sec || st.st_mtim.tv_nsec != modified_.tv_nsec) {
    throw Error(path_ + " changed while being read\n", kError);
  }
}

int open_for_reading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    // A directory opens, but every read of it fails: refused here, where the caller has changed
    // nothing yet, rather than at its first read.
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  if (known && S_ISFIFO(st.st_mode)) {
    // A FIFO read before its writer has come would read as empty: wait for its first bytes, or
    // for a writer that closes it.
    struct pollfd wait = {fd, POLLIN, 0};
    while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
    }
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

InputView::~InputView() {
  unregister_mapping(slot_);
  if (data_) ::munmap(const_cast<char*>(data_), size_);
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The offset of the first NUL byte in text, or npos. A large text is searched in slices by up to
// threads threads: this first touch of the mapping is also where its pages are faulted in, which
// then costs the program's own pass over the lines nothing.
size_t find_nul(std::string_view text, int threads) {
  constexpr size_t kSlice = size_t{8} << 20;
  constexpr int kMostThreads = 4;
  auto search = [&](size_t begin, size_t end) {
    const void* nul = std::memchr(text.data() + begin, '\0', end - begin);
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text.data())
               : std::string_view::npos;
  };
  size_t slices =
      std::min(static_cast<size_t>(std::clamp(threads, 1, kMostThreads)), text.size() / kSlice);
  if (slices < 2) return search(0, text.size());
  std::vector<size_t> found(slices, std::string_view::npos);
  auto slice_end = [&](size_t slice) {
    return slice + 1 == slices ? text.size() : text.size() / slices * (slice + 1);
  };
  std::vector<std::thread> searchers;
  size_t started = 1;
  try {
    for (; started < slices; ++started) {
      searchers.emplace_back(
          [&, started] { found[started] = search(slice_end(started - 1), slice_end(started)); });
    }
  } catch (const std::system_error&) {
  }
  // Whatever no thread took, this one searches.
  found[0] = search(0, started < slices ? text.size() : slice_end(0));
  for (std::thread& searcher : searchers) searcher.join();
  for (size_t at : found) {
    if (at != std::string_view::npos) return at;
  }
  return std::string_view::npos;
}

}  // namespace

InputView map_input(const std::string& path, int open_failure_status, int threads) {
  InputView view;
  view.path_ = path;
  // Without O_NONBLOCK a FIFO would hold the open until a writer came; it is refused below.
  view.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (view.fd_ < 0) throw Error("Can't open input file " + path + "\n", open_failure_status);
  struct stat st;
  if (::fstat(view.fd_, &st) != 0) throw Error("fstat error", kError);
  if (!S_ISREG(st.st_mode) || st.st_size == 0) throw Error("mmap error for input", kError);
  size_t size = static_cast<size_t>(st.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, view.fd_, 0);
  if (data == MAP_FAILED) throw Error("mmap error for input", kError);
  ::madvise(data, size, MADV_SEQUENTIAL);
  view.data_ = static_cast<const char*>(data);
  view.size_ = size;
  view.modified_ = st.st_mtim;
  view.slot_ = register_mapping(view.data_, size, path);
  size_t offset = find_nul(view.text(), threads);
  check_mappings_intact();
  if (offset != std::string_view::npos) {
    throw line_error(path, line_number_at(view.text(), offset), "NUL byte in the text", kError);
  }
  return view;
}

int sisspace(std::string_view text) {
  for (char c : text) {
    if (!is_space(c)) return 0;
  }
  return 1;
}

std::string stoupper(std::string_view text) {
  std::string copy(text);
  for (char& c : copy) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return copy;
}

bool is_kept_header_line(std::string_view line) {
  return !is_blank_line(line) && !is_comment_line(line);
}

bool is_attribute_line(std::string_view line) {
  return stoupper(line).find("@ATTRIBUTE") != std::string::npos;
}

bool is_data_marker(std::string_view line) {
  return line.size() == 5 && stoupper(line) == "@DATA";
}

int64_t count_class_values(std::string_view attribute_line) {
  size_t brace = attribute_line.find('{');
  if (brace == std::string_view::npos) return 0;
  int64_t count = 0;
  bool in_piece = false;
  for (char c : attribute_line.substr(brace + 1)) {
    bool delimiter = c == ' ' || c == '\t' || c == ',' || c == '{' || c == '}' || c == '\n';
    if (!delimiter && !in_piece) ++count;
    in_piece = !delimiter;
  }
  return count;
}

uint64_t line_number_at(std::string_view text, size_t offset) {
  uint64_t line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
    } else if (text[i] == '\r') {
      ++line;
      if (i + 1 < offset && text[i + 1] == '\n') ++i;
    }
  }
  return line;
}

}  // namespace alkit
