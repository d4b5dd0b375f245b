// Prediction files: one line per example, "index predicted-label [score true-label] ...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workers.hpp"

namespace alkit {

// The fields of one prediction line that a program looks at: the learners the index and the
// label, the evaluators the label and the true label. The score is checked, never kept.
struct Prediction {
  int32_t index = 0;
  int32_t label = 0;
  int32_t truth = 0;
};

// learner: index and label. evaluator_checked: all four fields checked, the label and the true
// label converted (record.index keeps its value), for the evaluators.
enum class PredictionFields { learner, evaluator_checked };

// Parses a prediction line: integers as an optional sign and decimal digits in 32 bits, the
// score as a real number; fields separated by blanks, tabs and '\r'; anything after the fields
// read is ignored. Returns false when a field is missing or malformed. (A reader cuts lines at
// "\r\n", a lone '\r' and a lone '\n', so that its lines hold no '\r'.)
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
// deciding a blank line needs. "\r\n", a lone '\r' and a lone '\n' each end a line. The buffer
// holds a line whole when it is shorter than the larger of its size and kHeldLine; of a longer
// line only that many bytes are held, in which the fields the reader needs must end, and the rest
// is read past without being kept, so that no line costs more memory than that. Such a line is
// never blank.
class PredictionFile {
 public:
  static constexpr size_t kHeldLine = 4096;

  // Opens path with open_for_reading. Throws Error as errors says when it cannot be opened, a
  // directory included.
  PredictionFile(std::string path, PredictionFields fields, const PredictionErrors& errors,
                 size_t buffer_size);
  PredictionFile(PredictionFile&& other) noexcept;
  PredictionFile(const PredictionFile&) = delete;
  ~PredictionFile();

  // Reads the next line into record and returns true; false at the end of the file, blank lines
  // at the very end included. Throws Error naming file and line for a malformed line or a blank
  // line with predictions after it.
  bool next(Prediction& record);

  // true when a prediction line remains (trailing blank lines do not count); takes that line.
  bool has_more();

  const std::string& path() const { return path_; }
  // 1-based number of the line last read.
  uint64_t line_number() const { return line_number_; }
  // Error naming this file and the line last read: "<path>:<line>: <problem>\n".
  [[noreturn]] void fail(const std::string& problem, int status) const;

 private:
  friend class AheadPredictionFile;

  // Cuts the next line into line (a view into the buffer, valid until the next call); sets
  // line_cut_ when the buffer held only part of it.
  bool next_line(std::string_view& line);
  // Takes the line that ends at stop, a line end in the buffer or the end of the bytes read, and
  // returns true, when the buffer shows the whole line end: false at the end of the bytes read,
  // and for a '\r' there that a '\n' not yet read may follow.
  bool take_line_ending_at(const char* stop);
  // Reads past what skip_ says is left of the line that next_line gave last.
  void skip_rest();
  bool rest_is_blank();
  bool fill();

  PredictionFields fields_;
  int open_status_;
  int format_status_;
  int fd_ = -1;
  // Room after the capacity for the '\n' kept after end_ and for 32-byte loads from any byte up
  // to it.
  static constexpr size_t kSlack = 32;
  std::unique_ptr<char[]> buffer_;  // capacity_ + kSlack bytes
  size_t capacity_;
  size_t longest_capacity_;  // the most the buffer grows to
  size_t begin_ = 0;         // first unread byte
  size_t end_ = 0;           // end of the bytes read
  size_t scanned_ = 0;       // bytes after begin_ known to hold no line end
  bool eof_ = false;
  bool read_failed_ = false;
  bool line_cut_ = false;  // the line next_line gave last is longer than the buffer
  // What is left to read past of the line next_line gave last: the rest of a cut line, or the
  // '\n' that may follow a '\r' that ended a full buffer.
  enum class Skip { none, line, line_feed };
  Skip skip_ = Skip::none;
  uint64_t line_number_ = 0;
  // The first prediction line at or after the line that failed to parse, as has_more() finds it.
  uint64_t more_line_ = 0;
  std::string path_;
};

class AheadPredictionFile;

// Threads that parse prediction files ahead of their reader, a batch of lines at a time, so that
// the files of a committee are parsed at once while the reader takes their records in order. A
// file has at most one batch being parsed, by one thread at a time. Its destructor asserts that
// no file parsed by it is left.
class ParseAhead {
 public:
  // Up to threads threads (fewer when no more can be started).
  explicit ParseAhead(int threads) : workers_(*this, threads) {}
  ~ParseAhead();
  ParseAhead(const ParseAhead&) = delete;
  ParseAhead& operator=(const ParseAhead&) = delete;

  // Whether any thread runs; with none, files are read as plain PredictionFiles.
  bool running() const { return workers_.running(); }

 private:
  friend class AheadPredictionFile;
  friend class Workers<ParseAhead, AheadPredictionFile*>;
  // Queues the parse of file's next batch.
  void request(AheadPredictionFile& file);
  // Waits until file's next batch is parsed.
  void wait_parsed(AheadPredictionFile& file);
  void run(AheadPredictionFile* file);
  void finish(AheadPredictionFile* file);

  int files_ = 0;  // AheadPredictionFiles alive, counted on the reader's thread
  Workers<ParseAhead, AheadPredictionFile*> workers_;
};

// A PredictionFile whose lines ahead's threads parse, batch lines at a time, with the same results
// for next() and has_more() as the plain file gives, failures included. The threads hold its
// address, so it can be neither copied nor moved.
class AheadPredictionFile {
 public:
  // Takes over file and queues the parse of its first batch; ahead must be running().
  AheadPredictionFile(PredictionFile&& file, ParseAhead& ahead, size_t batch);
  AheadPredictionFile(const AheadPredictionFile&) = delete;
  AheadPredictionFile& operator=(const AheadPredictionFile&) = delete;
  // Waits for the batch being parsed.
  ~AheadPredictionFile();

  bool next(Prediction& record) {
    if (taken_ == front_.count && !refill_front()) return batches_end(false);
    record = front_.records[taken_++];
    ++lines_taken_;
    return true;
  }
  bool has_more();

  const std::string& path() const { return file_.path(); }
  uint64_t line_number() const { return lines_taken_; }
  [[noreturn]] void fail(const std::string& problem, int status) const;

 private:
  friend class ParseAhead;
  // Records parsed ahead, and what follows them in the file.
  struct Batch {
    enum class End { more, end, failure };
    std::vector<Prediction> records;
    size_t count = 0;
    End end = End::more;
    std::exception_ptr failure;  // what parsing the line after the records threw
    bool read_failed = false;    // ... and whether reading the file failed there
    uint64_t more_line = 0;      // ... else the line where has_more() finds a prediction
  };

  // Parses the next batch into back_ (on a ParseAhead thread).
  void parse_batch();
  // Makes front_ the next batch with records, if any; false when none remain (end or failure).
  bool refill_front();
  // At the end of the batches: false at the end of the file; rethrows the failure that ended it
  // unless, for has_more, the failure was on a line that counts as a prediction line.
  bool batches_end(bool for_has_more) const;

  ParseAhead& ahead_;
  PredictionFile file_;
  // back_ is parsed by a thread while pending_ (under ahead_'s lock); front_ is read by next().
  Batch back_;
  bool pending_ = false;
  // The reader's side on cache lines of its own, apart from the parser's fields that a thread
  // writes at every line (and from the next file's).
  alignas(64) Batch front_;
  size_t taken_ = 0;  // records of front_ taken
  uint64_t lines_taken_ = 0;
};

// Records per batch for a committee of n files parsed ahead, so that large committees stay small.
size_t prediction_batch_size(size_t files);

// Buffer per file for a committee of n files, so that large committees stay small in memory.
size_t prediction_buffer_size(size_t files);

}  // namespace alkit
