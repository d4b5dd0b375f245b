// Fuzz target: a prediction file of arbitrary bytes read through PredictionFile, compared line by
// line with a plain restatement of the format. The first byte picks the buffer size (small ones
// make every line cross buffer refills), the second the fields read and when has_more is asked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "error.hpp"
#include "memfile.hpp"
#include "predict.hpp"

namespace {

using alkit::Prediction;
using alkit::PredictionFields;

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_separator(line[at])) ++at;
    size_t begin = at;
    while (at < line.size() && !is_separator(line[at])) ++at;
    if (at > begin) fields.push_back(line.substr(begin, at - begin));
  }
  return fields;
}

std::optional<int32_t> reference_int(std::string_view field) {
  size_t digits = field[0] == '+' || field[0] == '-' ? 1 : 0;
  if (digits == field.size()) return std::nullopt;
  long long value = 0;
  for (size_t i = digits; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return std::nullopt;
    value = value * 10 + (field[i] - '0');
    if (value > (1LL << 31)) return std::nullopt;
  }
  if (field[0] == '-') value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Whether strtod reads the whole field as a real number.
bool reference_real(std::string_view field) {
  std::string text(field);
  size_t sign = text[0] == '+' || text[0] == '-' ? 1 : 0;
  for (char c : text) {
    if (c == '\0' || c == '\v' || c == '\f') return false;
  }
  if (text.size() > sign && (text[sign] == '+' || text[sign] == '-')) return false;
  char* stop;
  std::strtod(text.c_str(), &stop);
  return stop == text.c_str() + text.size();
}

// What the reader must do with one non-blank line: the record, or nothing for a bad line.
// Of a cut line, the part held: the last field read must end before the cut.
std::optional<Prediction> reference_parse(std::string_view line, PredictionFields mode, bool cut) {
  std::vector<std::string_view> fields = fields_of(line);
  size_t needed = mode == PredictionFields::learner ? 2 : 4;
  if (fields.size() < needed) return std::nullopt;
  const std::string_view last = fields[needed - 1];
  if (cut && last.data() + last.size() == line.data() + line.size()) return std::nullopt;
  Prediction p;
  auto index = reference_int(fields[0]);
  auto label = reference_int(fields[1]);
  if (!index || !label) return std::nullopt;
  p.index = *index;
  p.label = *label;
  if (mode != PredictionFields::learner) {
    auto truth = reference_int(fields[3]);
    if (!reference_real(fields[2]) || !truth) return std::nullopt;
    p.truth = *truth;
  }
  return p;
}

bool blank(std::string_view line) {
  return fields_of(line).empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t buffer = data[0] & 0x80 ? 4096 : 1 + data[0] % 32;
  const PredictionFields mode =
      data[1] & 1 ? PredictionFields::evaluator_checked : PredictionFields::learner;
  const size_t ask_more_after = data[1] >> 1;  // 127: never
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  alkit::fuzz::MemFile file(data + 2, size - 2);

  // "\r\n", a lone '\r' and a lone '\n' each end a line. A line of held bytes or more is held
  // only in part: the fields read must end within that part.
  const size_t held = std::max(buffer, alkit::PredictionFile::kHeldLine);
  std::vector<std::string_view> lines;
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  auto is_cut = [&](std::string_view line) { return line.size() >= held; };

  const alkit::PredictionErrors errors{"open ", "\n", 9, 7};
  alkit::PredictionFile reader(file.path(), mode, errors, buffer);
  const std::string bad_line =
      mode == PredictionFields::learner
          ? "expected an index and a predicted label as integers"
          : "expected an index, a predicted label, a score and a true label";
  for (size_t i = 0; i <= lines.size(); ++i) {
    if (i == ask_more_after) {
      bool more = false;
      for (size_t j = i; j < lines.size(); ++j) more = more || is_cut(lines[j]) || !blank(lines[j]);
      FUZZ_CHECK(reader.has_more() == more);
      return 0;
    }
    // The outcome the format gives for line i: the end, an error, or a record.
    std::string error;
    std::optional<Prediction> want;
    bool at_end = i == lines.size();
    if (!at_end && !is_cut(lines[i]) && blank(lines[i])) {
      at_end = true;
      for (size_t j = i; j < lines.size(); ++j) {
        at_end = at_end && !is_cut(lines[j]) && blank(lines[j]);
      }
      if (!at_end) error = "blank line among the predictions";
    } else if (!at_end) {
      want = reference_parse(is_cut(lines[i]) ? lines[i].substr(0, held) : lines[i], mode,
                             is_cut(lines[i]));
      if (!want) error = bad_line;
    }

    Prediction got;
    try {
      bool read = reader.next(got);
      FUZZ_CHECK(error.empty());
      FUZZ_CHECK(read == !at_end);
      if (at_end) return 0;
      FUZZ_CHECK(reader.line_number() == i + 1);
      FUZZ_CHECK(mode == PredictionFields::evaluator_checked || got.index == want->index);
      FUZZ_CHECK(got.label == want->label);
      if (mode != PredictionFields::learner) FUZZ_CHECK(got.truth == want->truth);
    } catch (const alkit::Error& e) {
      FUZZ_CHECK(!error.empty());
      FUZZ_CHECK(e.status() == 7);
      FUZZ_CHECK(e.what() == file.path() + ":" + std::to_string(i + 1) + ": " + error + "\n");
      return 0;
    }
  }
  FUZZ_CHECK(false);  // the loop ends at the end of the lines
  return 0;
}
