#include "predict.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "error.hpp"

namespace alkit {

namespace {

inline bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

inline const char* skip_separators(const char* p, const char* end) {
  while (p < end && is_separator(*p)) ++p;
  return p;
}

// from_chars takes a '-' but not the '+' that formatted input allows; the number must end at a
// separator or at the end of the line.
inline const char* after_sign(const char* p, const char* end) {
  if (p < end && *p == '+' && p + 1 < end && p[1] != '-') return p + 1;
  return p;
}

inline bool parse_int32(const char*& p, const char* end, int32_t& value) {
  const char* start = after_sign(skip_separators(p, end), end);
  auto [stop, ec] = std::from_chars(start, end, value);
  if (ec != std::errc() || (stop < end && !is_separator(*stop))) return false;
  p = stop;
  return true;
}

inline bool parse_real(const char*& p, const char* end, double& value) {
  const char* start = after_sign(skip_separators(p, end), end);
  auto [stop, ec] = std::from_chars(start, end, value, std::chars_format::general);
  if (stop == start || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
      (stop < end && !is_separator(*stop))) {
    return false;
  }
  p = stop;
  return true;
}

}  // namespace

bool parse_prediction(std::string_view line, PredictionFields fields, Prediction& record) {
  const char* p = line.data();
  const char* end = p + line.size();
  if (!parse_int32(p, end, record.index) || !parse_int32(p, end, record.label)) return false;
  if (fields == PredictionFields::learner) return true;
  return parse_real(p, end, record.score) && parse_int32(p, end, record.truth);
}

bool is_blank_prediction_line(std::string_view line) {
  return skip_separators(line.data(), line.data() + line.size()) == line.data() + line.size();
}

size_t prediction_buffer_size(size_t files) {
  constexpr size_t kBudget = size_t{4} << 20;
  return std::clamp<size_t>(kBudget / std::max<size_t>(files, 1), 4096, 65536);
}

PredictionFile::PredictionFile(std::string path, PredictionFields fields,
                               const PredictionErrors& errors, size_t buffer_size)
    : path_(std::move(path)),
      fields_(fields),
      open_status_(errors.open_status),
      format_status_(errors.format_status),
      buffer_(new char[buffer_size]),
      capacity_(buffer_size) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw Error(errors.open_prefix + path_ + errors.open_suffix, errors.open_status);
}

PredictionFile::PredictionFile(PredictionFile&& other) noexcept
    : path_(std::move(other.path_)),
      fields_(other.fields_),
      open_status_(other.open_status_),
      format_status_(other.format_status_),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_),
      begin_(other.begin_),
      end_(other.end_),
      scanned_(other.scanned_),
      eof_(other.eof_),
      line_number_(other.line_number_) {}

PredictionFile::~PredictionFile() {
  if (fd_ >= 0) ::close(fd_);
}

void PredictionFile::fail(const std::string& problem, int status) const {
  throw Error(path_ + ":" + std::to_string(line_number_) + ": " + problem + "\n", status);
}

bool PredictionFile::fill() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (end_ == capacity_ && begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    // A line longer than the buffer: grow it, so that every line is read whole.
    std::unique_ptr<char[]> larger(new char[capacity_ * 2]);
    std::memcpy(larger.get(), buffer_.get(), end_);
    buffer_ = std::move(larger);
    capacity_ *= 2;
  }
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.get() + end_, capacity_ - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) throw Error(system_message("Read error on", path_, errno), open_status_);
  }
}

bool PredictionFile::next_line(std::string_view& line) {
  for (;;) {
    const char* data = buffer_.get();
    const void* lf = std::memchr(data + begin_ + scanned_, '\n', end_ - begin_ - scanned_);
    if (lf) {
      size_t stop = static_cast<size_t>(static_cast<const char*>(lf) - data);
      line = std::string_view(data + begin_, stop - begin_);
      begin_ = stop + 1;
      scanned_ = 0;
      ++line_number_;
      return true;
    }
    scanned_ = end_ - begin_;
    if (eof_ || !fill()) {
      if (begin_ == end_) return false;
      // A last line without a line feed is still a line.
      line = std::string_view(buffer_.get() + begin_, end_ - begin_);
      begin_ = end_;
      scanned_ = 0;
      ++line_number_;
      return true;
    }
  }
}

bool PredictionFile::rest_is_blank() {
  std::string_view line;
  while (next_line(line)) {
    if (!is_blank_prediction_line(line)) return false;
  }
  return true;
}

bool PredictionFile::next(Prediction& record) {
  std::string_view line;
  if (!next_line(line)) return false;
  if (is_blank_prediction_line(line)) {
    uint64_t blank = line_number_;
    if (rest_is_blank()) return false;
    line_number_ = blank;
    fail("blank line among the predictions", format_status_);
  }
  if (!parse_prediction(line, fields_, record)) {
    fail(fields_ == PredictionFields::learner
             ? "expected an index and a predicted label as integers"
             : "expected an index, a predicted label, a score and a true label",
         format_status_);
  }
  return true;
}

bool PredictionFile::has_more() {
  std::string_view line;
  if (!next_line(line)) return false;
  return !is_blank_prediction_line(line) || !rest_is_blank();
}

}  // namespace alkit
