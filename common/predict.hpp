// Prediction files: one line per example, "index predicted-label [score true-label] ...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace alkit {

// The fields of one prediction line. The learners read index and label; the evaluators all four.
struct Prediction {
  int32_t index = 0;
  int32_t label = 0;
  double score = 0;
  int32_t truth = 0;
};

// learner: index and label. evaluator: all four. evaluator_checked: all four, the index and the
// score checked as evaluator checks them but not converted (record.index and record.score keep
// their values), for the programs that never look at them.
enum class PredictionFields { learner, evaluator, evaluator_checked };

// Parses a prediction line: integers as an optional sign and decimal digits in 32 bits, the
// score as a real number; fields separated by blanks, tabs and '\r'; anything after the fields
// read is ignored. Returns false when a field is missing or malformed.
bool parse_prediction(std::string_view line, PredictionFields fields, Prediction& record);

// 1 when the line holds nothing but blanks, tabs and '\r'.
bool is_blank_prediction_line(std::string_view line);

// How a program reports trouble with its prediction files.
struct PredictionErrors {
  std::string open_prefix;  // message before the path when the file cannot be opened
  std::string open_suffix;  // ... and after it, with its line end
  int open_status;          // status for that and for read errors
  int format_status;        // status for a malformed line
};

// One prediction file read line by line through its own buffer, with no look-ahead beyond what
// deciding a blank line needs.
class PredictionFile {
 public:
  // Opens path; throws Error as errors says when it cannot be opened.
  PredictionFile(std::string path, PredictionFields fields, const PredictionErrors& errors,
                 size_t buffer_size);
  PredictionFile(PredictionFile&& other) noexcept;
  PredictionFile(const PredictionFile&) = delete;
  ~PredictionFile();

  // Reads the next line into record and returns true; false at the end of the file, blank lines
  // at the very end included. Throws Error naming file and line for a malformed line or a blank
  // line with predictions after it.
  bool next(Prediction& record);

  // true when a prediction line remains (trailing blank lines do not count).
  bool has_more();

  const std::string& path() const { return path_; }
  // 1-based number of the line last read.
  uint64_t line_number() const { return line_number_; }
  // Error naming this file and the line last read: "<path>:<line>: <problem>\n".
  [[noreturn]] void fail(const std::string& problem, int status) const;

 private:
  bool next_line(std::string_view& line);
  bool rest_is_blank();
  bool fill();

  std::string path_;
  PredictionFields fields_;
  int open_status_;
  int format_status_;
  int fd_ = -1;
  // Room after the capacity for the '\n' kept after end_ and for 32-byte loads from any byte up
  // to it.
  static constexpr size_t kSlack = 32;
  std::unique_ptr<char[]> buffer_;  // capacity_ + kSlack bytes
  size_t capacity_;
  size_t begin_ = 0;    // first unread byte
  size_t end_ = 0;      // end of the bytes read
  size_t scanned_ = 0;  // bytes after begin_ known to hold no '\n'
  bool eof_ = false;
  uint64_t line_number_ = 0;
};

// Buffer per file for a committee of n files, so that large committees stay small in memory.
size_t prediction_buffer_size(size_t files);

}  // namespace alkit
