#include "text.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "error.hpp"

namespace alkit {

InputView::InputView(InputView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)) {}

InputView::~InputView() {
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
  view.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (view.fd_ < 0) throw Error("Can't open input file " + path + "\n", open_failure_status);
  struct stat st;
  if (::fstat(view.fd_, &st) != 0) throw Error("fstat error", 1);
  if (!S_ISREG(st.st_mode) || st.st_size == 0) throw Error("mmap error for input", 1);
  size_t size = static_cast<size_t>(st.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, view.fd_, 0);
  if (data == MAP_FAILED) throw Error("mmap error for input", 1);
  ::madvise(data, size, MADV_SEQUENTIAL);
  view.data_ = static_cast<const char*>(data);
  view.size_ = size;
  size_t offset = find_nul(view.text(), threads);
  if (offset != std::string_view::npos) {
    throw line_error(path, line_number_at(view.text(), offset), "NUL byte in the text", 1);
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
