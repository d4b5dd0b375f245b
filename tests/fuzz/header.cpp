// Fuzz target: an arbitrary file mapped with map_input, then the header pass of polyquery
// (count_header_class_values) and the class-value count, compared with a plain restatement of the
// rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "error.hpp"
#include "memfile.hpp"
#include "query.hpp"
#include "reference.hpp"
#include "text.hpp"

namespace {

// The class-value count of text as the header pass gives it, or the error message it stops with.
std::string reference_header(std::string_view text, const std::string& path, int64_t& values) {
  using namespace alkit::fuzz;
  std::string_view class_line;
  size_t class_number = 0;
  size_t number = 0;
  for (const RefLine& line : reference_lines(text)) {
    ++number;
    if (reference_blank(line.text) || line.text[0] == '%') continue;
    // A later attribute line replaces the earlier one, so the class is the last attribute before
    // the data marker, or the last in the whole text when there is no marker.
    if (reference_attribute(line.text)) {
      class_line = line.text;
      class_number = number;
    }
    if (reference_data_marker(line.text)) break;
  }
  // Lines are numbered from 1, so 0 means that no attribute line was found.
  if (class_number == 0) return path + ": no attribute line in the header\n";
  values = reference_class_values(class_line);
  if (values == 0) {
    return path + ":" + std::to_string(class_number) + ": the class attribute has no values\n";
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace alkit::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Runs on the raw input, before empty inputs and those with NUL bytes are sorted out.
  FUZZ_CHECK(alkit::count_class_values(text) == reference_class_values(text));

  MemFile file(data, size);
  std::string mapped_error;
  if (size == 0) {
    mapped_error = "mmap error for input";
  } else if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    size_t number = 0;
    for (const RefLine& line : reference_lines(text)) {
      ++number;
      if (nul < line.begin + line.text.size() + line.end.size()) break;
    }
    mapped_error = file.path() + ":" + std::to_string(number) + ": NUL byte in the text\n";
  }
  try {
    alkit::InputView view = alkit::map_input(file.path(), 255);
    // A failed check aborts and throws nothing, so the handler below cannot swallow it.
    FUZZ_CHECK(mapped_error.empty());
    FUZZ_CHECK(view.text() == text);
  } catch (const alkit::Error& e) {
    FUZZ_CHECK(e.what() == mapped_error);
    FUZZ_CHECK(e.status() == 1);
    return 0;
  }

  int64_t want = 0;
  // Both this and the call below get the plain name "in", so their messages can be compared whole.
  // Errors of this pass carry status 255, against 1 for the mapping errors above.
  const std::string want_error = reference_header(text, "in", want);
  try {
    int64_t values = alkit::count_header_class_values(text, "in");
    FUZZ_CHECK(want_error.empty());
    FUZZ_CHECK(values == want);
  } catch (const alkit::Error& e) {
    FUZZ_CHECK(e.what() == want_error);
    FUZZ_CHECK(e.status() == 255);
  }
  return 0;
}
