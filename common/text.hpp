// Dataset text: the mapped input, line cutting and the tests that classify lines.
#pragma once

#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace alkit {

// A read-only view of a whole input file, mapped into memory until the object is destroyed.
class InputView {
 public:
  InputView() = default;
  InputView(const InputView&) = delete;
  InputView& operator=(const InputView&) = delete;
  InputView(InputView&& other) noexcept;
  InputView& operator=(InputView&&) = delete;
  ~InputView();

  std::string_view text() const { return {data_, size_}; }
  const std::string& path() const { return path_; }

  // Throws the Error of map_input, "<path> changed while being read\n" (status 1), when a mapped
  // input has shrunk while it was read, and when this file's size or modification time is no
  // longer what it was when it was mapped: a file emptied and written anew (truncated and
  // regrown) faults no read, but the mapping then shows other bytes, zeros past the new end.
  void check_unchanged() const;

 private:
  friend InputView map_input(const std::string& path, int open_failure_status, int threads);
  const char* data_ = nullptr;
  size_t size_ = 0;
  struct timespec modified_ = {};
  int fd_ = -1;
  int slot_ = -1;  // in the registry of mappings that a shrinking file may fault
  std::string path_;
};

// Maps the file at path, searching it for NUL bytes with up to threads threads (the caller's
// included). Throws Error: "Can't open input file <path>\n" with open_failure_status; "fstat
// error" or "mmap error for input" (no line end; an empty file, a FIFO or a device included)
// with status 1; a NUL byte names the file and its line, status 1. The open never waits (for
// a FIFO's writer, say).
//
// A mapped file that shrinks while it is read cannot fault the program: the pages past its new
// end read as zeros from then on, and sgets, like check_mappings_intact, throws Error "<path>
// changed while being read\n", status 1.
InputView map_input(const std::string& path, int open_failure_status, int threads = 1);

// Throws the Error above when a mapped input has shrunk while it was read.
void check_mappings_intact();

// Opens path for reading without waiting in open(2) (for a FIFO's writer, say), then makes the
// descriptor block as usual. A FIFO is read as a stream: this waits for its writer's first bytes
// (or for a writer that closes it), since a read before the writer came would read as the end.
// A directory is refused (-1, errno EISDIR). Returns the descriptor, or -1 with errno set.
int open_for_reading(const std::string& path);

namespace detail {
// The registry slot of the mapping that shrank, -1 while none has.
extern std::atomic<int> g_shrunk_mapping;
[[noreturn]] void throw_mapping_shrunk();
}  // namespace detail

// A reader's position in a text; several cursors may walk the same text.
struct Cursor {
  const char* pos;
  const char* end;
  explicit Cursor(std::string_view text) : pos(text.data()), end(text.data() + text.size()) {}
  bool at_end() const { return pos == end; }
};

// Cuts the next line from the cursor into line, a view into the text without its line end, and
// returns true; false at the end of the text. "\r\n", a lone '\r' and a lone '\n' each end a
// line; a last line without a line end is a line like any other. Throws the Error of map_input
// when a mapped input has shrunk while it was read.
inline bool sgets(std::string_view& line, Cursor& cursor);

// White space of the POSIX locale: blank, tab, line feed, vertical tab, form feed, return.
inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// 1 when text is empty or holds only white space of the POSIX locale, else 0.
int sisspace(std::string_view text);

// A copy of text with 'a'..'z' upper-cased and every other byte unchanged.
std::string stoupper(std::string_view text);

// Tests on the lines of the dataset text; the ones asked of every line are inline.
inline bool is_blank_line(std::string_view line) {
  // Most lines start with a byte that is no white space, which settles it.
  if (!line.empty() && !is_space(line.front())) return false;
  return sisspace(line) == 1;
}
inline bool is_comment_line(std::string_view line) {
  return !line.empty() && line.front() == '%';
}
inline bool is_header_line(std::string_view line) {
  return !line.empty() && line.front() == '@';
}
// Header pass: blank and comment lines are skipped; every other line is kept.
bool is_kept_header_line(std::string_view line);
// A kept line whose upper-cased text contains "@ATTRIBUTE" anywhere.
bool is_attribute_line(std::string_view line);
// The whole line equals "@DATA" without regard to case.
bool is_data_marker(std::string_view line);
// Data pass: not blank, and the first character neither '%' nor '@'.
inline bool is_data_line(std::string_view line) {
  return !is_blank_line(line) && !is_comment_line(line) && !is_header_line(line);
}

// Header pass on cursor: calls kept(line, line_number) for every kept line up to and including
// the data marker, line_number counting every line from where the cursor started; leaves the
// cursor after the data marker, or at the end of the text when the header has none.
template <class Kept>
void read_header(Cursor& cursor, Kept&& kept);

// The number of class values of a class attribute line: the non-empty pieces of the text after
// its first '{', split at blank, tab, ',', '{', '}' and line feed; 0 without a '{'.
int64_t count_class_values(std::string_view attribute_line);

// 1-based number of the line holding the byte at offset, under the line-end rules of sgets.
uint64_t line_number_at(std::string_view text, size_t offset);

// The first '\n' or '\r' in [p, end), or end. One pass for both bytes: lines are short, so
// two library scans per line would cost more in calls than in bytes.
inline const char* find_line_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p != end && *p != '\n' && *p != '\r') ++p;
  return p;
}

inline bool sgets(std::string_view& line, Cursor& cursor) {
  const char* p = cursor.pos;
  if (p == cursor.end) return false;
  const char* stop = find_line_end(p, cursor.end);
  // The scan has touched every byte of the line, so a shrunk input shows here, before the line
  // is used.
  if (detail::g_shrunk_mapping.load(std::memory_order_relaxed) >= 0) [[unlikely]] {
    detail::throw_mapping_shrunk();
  }
  line = std::string_view(p, static_cast<size_t>(stop - p));
  if (stop == cursor.end) {
    cursor.pos = stop;
  } else if (*stop == '\r' && cursor.end - stop > 1 && stop[1] == '\n') {
    cursor.pos = stop + 2;
  } else {
    cursor.pos = stop + 1;
  }
  return true;
}

template <class Kept>
void read_header(Cursor& cursor, Kept&& kept) {
  std::string_view line;
  uint64_t line_number = 0;
  while (sgets(line, cursor)) {
    ++line_number;
    if (!is_kept_header_line(line)) continue;
    kept(line, line_number);
    if (is_data_marker(line)) return;
  }
}

}  // namespace alkit
