// Fuzz target: sgets over arbitrary bytes, and the tests that classify the lines it gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "reference.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace alkit;
  using namespace alkit::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<RefLine> expected = reference_lines(text);

  Cursor cursor(text);
  std::string rebuilt;
  std::string_view line;
  size_t count = 0;
  while (sgets(line, cursor)) {
    FUZZ_CHECK(count < expected.size());
    const RefLine& want = expected[count++];
    FUZZ_CHECK(line.data() == text.data() + want.begin);
    FUZZ_CHECK(line == want.text);
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
    const char* after = line.data() + line.size();
    const std::string_view end(after, static_cast<size_t>(cursor.pos - after));
    FUZZ_CHECK(end == want.end);
    FUZZ_CHECK(!line.empty() || !end.empty());
    rebuilt.append(line).append(end);
    // Line numbers of messages are counted over the same lines; the scan is linear, so only
    // the first lines of an input are checked.
    if (count <= 32) FUZZ_CHECK(line_number_at(text, want.begin) == count);

    FUZZ_CHECK(sisspace(line) == (reference_blank(line) ? 1 : 0));
    FUZZ_CHECK(is_blank_line(line) == reference_blank(line));
    const std::string upper = stoupper(line);
    FUZZ_CHECK(upper == reference_upper(line));
    FUZZ_CHECK(is_data_marker(line) == reference_data_marker(line));
    const bool comment = !line.empty() && line[0] == '%';
    const bool header = !line.empty() && line[0] == '@';
    FUZZ_CHECK(is_comment_line(line) == comment);
    FUZZ_CHECK(is_kept_header_line(line) == (!reference_blank(line) && !comment));
    FUZZ_CHECK(is_attribute_line(line) == reference_attribute(line));
    FUZZ_CHECK(is_data_line(line) == (!reference_blank(line) && !comment && !header));
  }
  FUZZ_CHECK(count == expected.size());
  FUZZ_CHECK(cursor.at_end());
  FUZZ_CHECK(rebuilt == text);
  FUZZ_CHECK(!sgets(line, cursor));
  return 0;
}
