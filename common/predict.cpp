#include "predict.hpp"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "error.hpp"
#include "text.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace alkit {

namespace {

inline bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

inline bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

// Where the text of a line stops, for the field parsers: at a given end (a line cut out
// already), or at its '\n' (a line parsed in place in a reader's buffer, which always holds a
// '\n' after its last byte).
struct ViewEnd {
  const char* end;
  bool at(const char* p) const { return p == end; }
  bool digit(const char* p) const { return p != end && is_digit(*p); }
  bool separator(const char* p) const { return p != end && is_separator(*p); }
  bool is(const char* p, char c) const { return p != end && *p == c; }
  const char* line_end(const char*) const { return end; }
};

// A line parsed in place in a reader's buffer stops at its '\n' or '\r', or at the end of the
// bytes read, where the buffer always holds a '\n'. Neither is a digit, a separator or a
// character asked for with is(), so these need no end check.
struct BufferEnd {
  const char* end;  // of the bytes read
  bool at(const char* p) const { return *p == '\n' || *p == '\r'; }
  bool digit(const char* p) const { return is_digit(*p); }
  bool separator(const char* p) const { return *p == ' ' || *p == '\t'; }
  bool is(const char* p, char c) const { return *p == c; }
  const char* line_end(const char* p) const { return find_line_end(p, end); }
};

template <class End>
inline const char* skip_separators(const char* p, End end) {
  while (end.separator(p)) ++p;
  return p;
}

// from_chars takes a '-' but not the '+' that formatted input allows; the number must end at a
// separator or at the end of the line.
template <class End>
inline const char* after_sign(const char* p, End end) {
  if (end.is(p, '+') && !end.at(p + 1) && p[1] != '-') return p + 1;
  return p;
}

// An optional sign and decimal digits in 32 bits, ending at a separator or at the end.
template <class End>
inline bool parse_int32(const char*& p, End end, int32_t& value) {
  const char* q = skip_separators(p, end);
  bool negative = false;
  if (end.is(q, '-') || end.is(q, '+')) {
    negative = *q == '-';
    ++q;
  }
  const char* digits = q;
  uint64_t magnitude = 0;
  for (; end.digit(q); ++q) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(*q - '0');
    if (magnitude > uint64_t{1} << 31) return false;
  }
  if (q == digits || (!end.at(q) && !is_separator(*q))) return false;
  if (magnitude > (negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1)) return false;
  value = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                        : static_cast<int64_t>(magnitude));
  p = q;
  return true;
}

// Accepts exactly what parse_int32 accepts, converting nothing: nine digits or fewer always fit
// in 32 bits, so only longer ones are converted to be sure.
template <class End>
inline bool check_int32(const char*& p, End end) {
  const char* q = skip_separators(p, end);
  if (end.is(q, '-') || end.is(q, '+')) ++q;
  const char* digits = q;
  while (end.digit(q)) ++q;
  if (q - digits > 9) {
    int32_t ignored;
    return parse_int32(p, end, ignored);
  }
  if (q == digits || (!end.at(q) && !is_separator(*q))) return false;
  p = q;
  return true;
}

inline bool is_hex_digit(char c) {
  const char lower = static_cast<char>(c | 0x20);
  return is_digit(c) || (lower >= 'a' && lower <= 'f');
}

// Where the hexadecimal number after a "0x" ends as "%f" reads it: hex digits with at most one
// point, then an exponent 'p', an optional sign and decimal digits, or no exponent at all ("0x1p"
// and "0x1p+-2" end before the 'p'). from_chars takes "p+-2" for an exponent, so the text it
// reads is bounded here.
inline const char* hex_number_end(const char* p, const char* end) {
  bool point = false;
  while (p != end && (is_hex_digit(*p) || (*p == '.' && !point))) {
    point = point || *p == '.';
    ++p;
  }
  if (p != end && (*p | 0x20) == 'p') {
    const char* exponent = p + 1;
    if (exponent != end && (*exponent == '+' || *exponent == '-')) ++exponent;
    const char* digits = exponent;
    while (exponent != end && is_digit(*exponent)) ++exponent;
    if (exponent != digits) p = exponent;
  }
  return p;
}

// A real number as formatted input's "%f" reads it: decimal, hexadecimal ("0x1p-2"), inf,
// infinity and nan, with an optional sign; a value out of range is still a number.
template <class End>
inline bool parse_real(const char*& p, End end, double& value) {
  const char* start = after_sign(skip_separators(p, end), end);
  const char* line_end = end.line_end(start);
  // from_chars reads hexadecimal without its "0x", but also a sign, "inf" and "nan" there, which
  // "0x-1" and "0xinf" must not have: digits or a point follow the "0x".
  const bool negative = start != line_end && *start == '-';
  const char* digits = start + (negative ? 1 : 0);
  const bool hex = line_end - digits >= 2 && digits[0] == '0' && (digits[1] | 0x20) == 'x';
  const char* number_end = line_end;
  if (hex) {
    digits += 2;
    const char first = digits == line_end ? '\n' : *digits;
    if (!is_hex_digit(first) && first != '.') return false;
    number_end = hex_number_end(digits, line_end);
  } else {
    digits = start;
  }
  auto [stop, ec] = std::from_chars(digits, number_end, value,
                                    hex ? std::chars_format::hex : std::chars_format::general);
  if (stop == digits || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
      (stop < line_end && !is_separator(*stop))) {
    return false;
  }
  if (hex && negative) value = -value;
  p = stop;
  return true;
}

// Accepts exactly what parse_real accepts. The usual score, digits with an optional fraction,
// is only walked over; every other form goes to parse_real.
template <class End>
inline bool check_real(const char*& p, End end) {
  const char* q = after_sign(skip_separators(p, end), end);
  if (end.is(q, '-')) ++q;
  const char* digits = q;
  while (end.digit(q)) ++q;
  bool plain = q != digits;
  if (plain && end.is(q, '.')) {
    const char* fraction = ++q;
    while (end.digit(q)) ++q;
    plain = q != fraction;
  }
  if (plain && (end.at(q) || is_separator(*q))) {
    p = q;
    return true;
  }
  double ignored;
  return parse_real(p, end, ignored);
}

template <class End>
inline bool parse_fields(const char*& p, End end, PredictionFields fields, Prediction& record) {
  bool index = fields == PredictionFields::evaluator_checked ? check_int32(p, end)
                                                             : parse_int32(p, end, record.index);
  if (!index || !parse_int32(p, end, record.label)) return false;
  if (fields == PredictionFields::learner) return true;
  return check_real(p, end) && parse_int32(p, end, record.truth);
}

#ifdef __SSE2__
// The value of a run of at most nine digits, which always fits in 32 bits.
inline int32_t short_digits_value(const char* p, unsigned count) {
  int32_t value = 0;
  for (const char* end = p + count; p != end; ++p) value = value * 10 + (*p - '0');
  return value;
}

// The usual evaluator line, "index label score truth" with one blank between the fields, no
// sign, integers of at most nine digits and a score of digits with at most one '.' between
// digits, is checked on 32 bytes at once, which must be readable from p. Returns the length of
// the line before its '\n' or '\r' with label and truth in record, or 0, record unchanged, for any
// other line (which parse_fields then takes): what it accepts, parse_fields accepts with the same
// label and truth. The index is checked only, as evaluator_checked asks.
inline size_t match_usual_evaluator_line(const char* p, Prediction& record) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  auto mask = [&](auto test) {
    return static_cast<uint32_t>(_mm_movemask_epi8(test(low))) |
           static_cast<uint32_t>(_mm_movemask_epi8(test(high))) << 16;
  };
  auto equal = [](char c) {
    return [c](__m128i v) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  };
  const uint32_t line_ends = mask([](__m128i v) {
    return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                        _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  });
  if (line_ends == 0) return 0;
  const unsigned length = static_cast<unsigned>(std::countr_zero(line_ends));
  const uint32_t in_line = (uint32_t{1} << length) - 1;
  const uint32_t blanks = mask(equal(' ')) & in_line;
  const uint32_t dots = mask(equal('.')) & in_line;
  const uint32_t digits = mask([](__m128i v) {
                            return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                                 _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
                          }) &
                          in_line;
  if ((blanks | dots | digits) != in_line) return 0;
  // Three blanks (std::popcount is a library call on the baseline x86-64).
  const uint32_t after_first = blanks & (blanks - 1);
  const uint32_t after_second = after_first & (after_first - 1);
  if (after_second == 0 || (after_second & (after_second - 1)) != 0) return 0;
  // No field is empty: no blank first, last or after another.
  if ((blanks & 1) != 0 || (blanks & (blanks << 1)) != 0 || (blanks >> (length - 1)) != 0) {
    return 0;
  }
  const unsigned first = static_cast<unsigned>(std::countr_zero(blanks));
  const unsigned second = static_cast<unsigned>(std::countr_zero(after_first));
  const unsigned third = 31 - static_cast<unsigned>(std::countl_zero(blanks));
  const uint32_t score = ((uint32_t{1} << third) - 1) & ~((uint32_t{2} << second) - 1);
  if ((dots & ~score) != 0 || (dots & (dots - 1)) != 0 ||
      (dots & ((blanks << 1) | (blanks >> 1))) != 0) {
    return 0;
  }
  const unsigned label_digits = second - first - 1;
  const unsigned truth_digits = length - third - 1;
  if (first > 9 || label_digits > 9 || truth_digits > 9) return 0;

  record.label = short_digits_value(p + first + 1, label_digits);
  record.truth = short_digits_value(p + third + 1, truth_digits);
  return length;
}
#endif

}  // namespace

bool parse_prediction(std::string_view line, PredictionFields fields, Prediction& record) {
  const char* p = line.data();
  return parse_fields(p, ViewEnd{p + line.size()}, fields, record);
}

bool is_blank_prediction_line(std::string_view line) {
  const char* end = line.data() + line.size();
  return skip_separators(line.data(), ViewEnd{end}) == end;
}

size_t prediction_buffer_size(size_t files) {
  constexpr size_t kBudget = size_t{4} << 20;
  return std::clamp<size_t>(kBudget / std::max<size_t>(files, 1), 4096, 65536);
}

size_t prediction_batch_size(size_t files) {
  constexpr size_t kBudget = size_t{4} << 20;
  return std::clamp<size_t>(kBudget / (2 * sizeof(Prediction) * std::max<size_t>(files, 1)), 16,
                            4096);
}

PredictionFile::PredictionFile(std::string path, PredictionFields fields,
                               const PredictionErrors& errors, size_t buffer_size)
    : fields_(fields),
      open_status_(errors.open_status),
      format_status_(errors.format_status),
      buffer_(new char[buffer_size + kSlack]()),
      capacity_(buffer_size),
      longest_capacity_(std::max(buffer_size, kHeldLine)),
      path_(std::move(path)) {
  buffer_[0] = '\n';
  fd_ = open_for_reading(path_);
  if (fd_ < 0) throw Error(errors.open_prefix + path_ + errors.open_suffix, errors.open_status);
}

PredictionFile::PredictionFile(PredictionFile&& other) noexcept
    : fields_(other.fields_),
      open_status_(other.open_status_),
      format_status_(other.format_status_),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_),
      longest_capacity_(other.longest_capacity_),
      begin_(other.begin_),
      end_(other.end_),
      scanned_(other.scanned_),
      eof_(other.eof_),
      read_failed_(other.read_failed_),
      line_cut_(other.line_cut_),
      skip_(other.skip_),
      line_number_(other.line_number_),
      more_line_(other.more_line_),
      path_(std::move(other.path_)) {}

PredictionFile::~PredictionFile() {
  if (fd_ >= 0) ::close(fd_);
}

void PredictionFile::fail(const std::string& problem, int status) const {
  throw line_error(path_, line_number(), problem, status);
}

ParseAhead::~ParseAhead() {
  assert(files_ == 0 && "a ParseAhead must outlive the files it parses");
}

void ParseAhead::request(AheadPredictionFile& file) {
  std::lock_guard lock(workers_.mutex());
  file.pending_ = true;
  workers_.push(&file);
}

void ParseAhead::wait_parsed(AheadPredictionFile& file) {
  std::unique_lock lock(workers_.mutex());
  workers_.wait(lock, [&] { return !file.pending_; });
}

void ParseAhead::run(AheadPredictionFile* file) {
  file->parse_batch();
}

void ParseAhead::finish(AheadPredictionFile* file) {
  file->pending_ = false;
}

AheadPredictionFile::AheadPredictionFile(PredictionFile&& file, ParseAhead& ahead, size_t batch)
    : ahead_(ahead), file_(std::move(file)) {
  assert(ahead.running() && "a ParseAhead without threads parses nothing");
  front_.records.resize(batch);
  back_.records.resize(batch);
  ++ahead_.files_;
  ahead_.request(*this);
}

AheadPredictionFile::~AheadPredictionFile() {
  ahead_.wait_parsed(*this);
  --ahead_.files_;
}

void AheadPredictionFile::fail(const std::string& problem, int status) const {
  throw line_error(path(), line_number(), problem, status);
}

void AheadPredictionFile::parse_batch() {
  Batch& batch = back_;
  batch.count = 0;
  try {
    while (batch.count < batch.records.size()) {
      if (!file_.next(batch.records[batch.count])) {
        batch.end = Batch::End::end;
        return;
      }
      ++batch.count;
    }
  } catch (...) {
    batch.end = Batch::End::failure;
    batch.failure = std::current_exception();
    batch.read_failed = file_.read_failed_;
    batch.more_line = file_.more_line_;
  }
}

bool AheadPredictionFile::refill_front() {
  while (taken_ == front_.count) {
    if (front_.end != Batch::End::more) return false;
    ahead_.wait_parsed(*this);
    std::swap(front_, back_);
    taken_ = 0;
    if (front_.end == Batch::End::more) ahead_.request(*this);
  }
  return true;
}

bool AheadPredictionFile::batches_end(bool for_has_more) const {
  if (front_.end == Batch::End::end) return false;
  // A line that failed to parse, or a blank line with predictions after it, is still a line
  // that has_more() counts; a failed read is thrown as it would be without parsing ahead.
  if (for_has_more && !front_.read_failed) return true;
  std::rethrow_exception(front_.failure);
}

bool PredictionFile::fill() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (end_ == capacity_ && begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  buffer_[end_] = '\n';
  if (end_ == capacity_) {
    // A line longer than the buffer, which may still grow to hold it.
    size_t larger_capacity = std::min(capacity_ * 2, longest_capacity_);
    std::unique_ptr<char[]> larger(new char[larger_capacity + kSlack]());
    std::memcpy(larger.get(), buffer_.get(), end_);
    buffer_ = std::move(larger);
    capacity_ = larger_capacity;
  }
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.get() + end_, capacity_ - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      buffer_[end_] = '\n';
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) {
      read_failed_ = true;
      throw Error(system_message("Read error on", path_, errno), open_status_);
    }
  }
}

bool PredictionFile::take_line_ending_at(const char* stop) {
  const char* data = buffer_.get();
  const char* end = data + end_;
  if (stop == end) return false;
  const char* next = stop + 1;
  if (*stop == '\r') {
    if (next == end && !eof_) return false;
    if (next != end && *next == '\n') ++next;
  }
  begin_ = static_cast<size_t>(next - data);
  ++line_number_;
  return true;
}

void PredictionFile::skip_rest() {
  while (skip_ == Skip::line) {
    const char* data = buffer_.get();
    const char* stop = find_line_end(data + begin_, data + end_);
    if (stop != data + end_) {
      begin_ = static_cast<size_t>(stop - data) + 1;
      skip_ = *stop == '\r' ? Skip::line_feed : Skip::none;
    } else {
      begin_ = end_;
      if (eof_ || !fill()) skip_ = Skip::none;
    }
  }
  if (skip_ == Skip::line_feed) {
    if (begin_ != end_ || (!eof_ && fill())) {
      if (buffer_[begin_] == '\n') ++begin_;
    }
    skip_ = Skip::none;
  }
}

bool PredictionFile::next_line(std::string_view& line) {
  line_cut_ = false;
  if (skip_ != Skip::none) skip_rest();
  for (;;) {
    const char* data = buffer_.get();
    const char* start = data + begin_;
    const char* end = data + end_;
    const char* stop = find_line_end(start + scanned_, end);
    if (take_line_ending_at(stop)) {
      line = std::string_view(start, static_cast<size_t>(stop - start));
      scanned_ = 0;
      return true;
    }
    if (begin_ == 0 && end_ == longest_capacity_) {
      // The line fills the buffer, which grows no more: what it holds of the line is all that is
      // parsed, and the rest is skipped before the next line is read (or only the '\n' of a
      // "\r\n" when the '\r' ended the buffer). The view stays valid until then.
      line = std::string_view(start, static_cast<size_t>(stop - start));
      line_cut_ = stop == end;
      skip_ = line_cut_ ? Skip::line : Skip::line_feed;
      begin_ = end_;
      scanned_ = 0;
      ++line_number_;
      return true;
    }
    scanned_ = static_cast<size_t>(stop - start);
    const bool ends_in_return = stop != end;
    if (!eof_ && fill()) continue;
    // At the end of the file a last '\r' ends its line.
    if (ends_in_return) continue;
    if (begin_ == end_) return false;
    // A last line without a line end is still a line.
    line = std::string_view(buffer_.get() + begin_, end_ - begin_);
    begin_ = end_;
    scanned_ = 0;
    ++line_number_;
    return true;
  }
}

bool PredictionFile::rest_is_blank() {
  std::string_view line;
  while (next_line(line)) {
    if (line_cut_ || !is_blank_prediction_line(line)) return false;
  }
  return true;
}

bool PredictionFile::next(Prediction& record) {
  // The usual line lies whole in the buffer and is parsed in place, up to its '\n'. Anything
  // else (a line cut by the buffer's end, a blank or malformed line) takes the way below, which
  // either fails or parses the same fields again, so what a failed attempt left in record is
  // always overwritten.
  const char* data = buffer_.get();
  const char* p = data + begin_;
  const BufferEnd in_buffer{data + end_};
#ifdef __SSE2__
  if (fields_ == PredictionFields::evaluator_checked) {
    const size_t length = match_usual_evaluator_line(p, record);
    if (length != 0 && take_line_ending_at(p + length)) return true;
  }
#endif
  if (parse_fields(p, in_buffer, fields_, record) && take_line_ending_at(in_buffer.line_end(p))) {
    return true;
  }
  std::string_view line;
  if (!next_line(line)) return false;
  if (!line_cut_ && is_blank_prediction_line(line)) {
    uint64_t blank = line_number_;
    if (rest_is_blank()) return false;
    more_line_ = line_number_;
    throw line_error(path_, blank, "blank line among the predictions", format_status_);
  }
  more_line_ = line_number_;
  // Of a cut line the fields must end before the cut, where a separator shows them whole.
  p = line.data();
  const char* end = p + line.size();
  if (!parse_fields(p, ViewEnd{end}, fields_, record) || (line_cut_ && p == end)) {
    throw line_error(path_, line_number_,
                     fields_ == PredictionFields::learner
                         ? "expected an index and a predicted label as integers"
                         : "expected an index, a predicted label, a score and a true label",
                     format_status_);
  }
  return true;
}

bool AheadPredictionFile::has_more() {
  // Like PredictionFile::has_more(), this takes the line it finds.
  if (refill_front()) {
    ++taken_;
    ++lines_taken_;
    return true;
  }
  if (!batches_end(true)) return false;
  lines_taken_ = front_.more_line;
  return true;
}

bool PredictionFile::has_more() {
  std::string_view line;
  if (!next_line(line)) return false;
  return line_cut_ || !is_blank_prediction_line(line) || !rest_is_blank();
}

}  // namespace alkit
