/*
 * Checks how text is cut into lines, how dataset lines are classified and counted, and how an
 * input file is mapped or refused. The line-cutting tests mostly go through lines_of, which drains
 * a cursor into a list that is compared as a whole. line_number_at is held to the same line ends
 * as sgets. The mapping tests write real files into a temporary directory and turn a thrown Error
 * into its message, so success and failure are both compared as strings.
 */
#include "text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"
#include "error.hpp"

namespace alkit {
namespace {

// Each view is copied into a string, so the result stays valid when the argument is a temporary,
// as in the offset test. Every call also checks that one more read fails instead of yielding an
// empty line.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  Cursor cursor(text);
  std::string_view line;
  while (sgets(line, cursor)) lines.emplace_back(line);
  EXPECT_TRUE(cursor.at_end());
  EXPECT_FALSE(sgets(line, cursor)) << "a cursor at the end stays there";
  return lines;
}

// A CR LF pair is one line end but LF CR is two, so "a\n\rb" has an empty line in the middle. A
// final line end opens no further line: "\n" holds one empty line, while the empty text holds
// none.
TEST(Sgets, CutsLinesAtEveryKindOfLineEnd) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::string long_line(100000, 'x');
  const std::vector<Case> cases = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\rb\n\n", {"a", "", "b", ""}},
      {"last line without end", {"last line without end"}},
      {"a\r\nb", {"a", "b"}},
      {"ends in cr\r", {"ends in cr"}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {long_line + "\n" + long_line, {long_line, long_line}},
      {"only\rcr\rends\rhere", {"only", "cr", "ends", "here"}},
  };
  for (const Case& c : cases) {
    // The cut to 40 bytes keeps the case of 200001 bytes from flooding the failure output.
    SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 40)));
    EXPECT_EQ(lines_of(c.text), c.lines);
  }
}

// The scan takes the text 16 bytes at a time: every line end at every offset around those blocks,
// followed by a second line, is cut as a byte-by-byte reading would cut it.
TEST(Sgets, FindsLineEndsAtEveryOffsetOfTheScan) {
  for (const std::string end : {"\n", "\r", "\r\n"}) {
    for (size_t first = 0; first < 50; ++first) {
      for (size_t second : {0, 1, 15, 16, 17}) {
        std::string a(first, 'a'), b(second, 'b');
        SCOPED_TRACE(testing::PrintToString(end) + " after " + std::to_string(first));
        // With an empty b the text stops at the line end, so only a comes back. The next check
        // closes b as well, and then an empty b is a line: "aa\n\n" gives "aa" and "".
        EXPECT_EQ(lines_of(a + end + b),
                  (second == 0 ? std::vector<std::string>{a} : std::vector<std::string>{a, b}));
        EXPECT_EQ(lines_of(a + end + b + end), (std::vector<std::string>{a, b}));
      }
    }
  }
}

TEST(Sgets, CursorsOverOneTextAreIndependent) {
  std::string text = "one\ntwo\n";
  Cursor first(text), second(text);
  std::string_view a, b;
  ASSERT_TRUE(sgets(a, first));
  ASSERT_TRUE(sgets(a, first));
  // The other cursor must still start at "one" after the first has moved past both lines.
  ASSERT_TRUE(sgets(b, second));
  EXPECT_EQ(a, "two");
  EXPECT_EQ(b, "one");
}

TEST(LineTests, ClassifyDatasetLines) {
  // Blank means that no other character occurs, so the empty string passes too.
  EXPECT_EQ(sisspace(""), 1);
  EXPECT_EQ(sisspace(" \t\v\f"), 1);
  EXPECT_EQ(sisspace("  x "), 0);
  EXPECT_EQ(stoupper("abc-xyz 09,{}\xe9"), "ABC-XYZ 09,{}\xe9");

  // The marker must be the whole line, in any letter case; a single blank or tab beside it makes
  // it another line.
  for (std::string_view marker : {"@DATA", "@data", "@DaTa"}) EXPECT_TRUE(is_data_marker(marker));
  for (std::string_view other : {"@DATA ", " @DATA", "@DATA\t", "@DATAX", "@DAT", ""}) {
    EXPECT_FALSE(is_data_marker(other)) << other;
  }
  EXPECT_TRUE(is_attribute_line("@attribute class {a,b}"));
  EXPECT_TRUE(is_attribute_line("  @AtTrIbUtE x numeric"));
  // The word counts wherever it stands in the line, not only at its start.
  EXPECT_TRUE(is_attribute_line("@relation has @attribute inside"));
  EXPECT_FALSE(is_attribute_line("@relation iris"));

  EXPECT_TRUE(is_data_line("1,2,a"));
  // Indentation turns an attribute line into data, whereas the unindented one below is skipped.
  EXPECT_TRUE(is_data_line("  @attribute indented"));
  for (std::string_view skipped : {"", " \t", "% comment", "@attribute x", "@data"}) {
    EXPECT_FALSE(is_data_line(skipped)) << skipped;
  }
  EXPECT_TRUE(is_kept_header_line("@relation x"));
  EXPECT_FALSE(is_kept_header_line("%c"));
  EXPECT_FALSE(is_kept_header_line("\t"));
}

// The counts fit a split of all that follows the first brace at braces, commas and blanks, with
// empty pieces ignored. So "{a,b} trailing" gives a, b and trailing, and quotes don't protect the
// blank in 'x y', which makes two values of it.
TEST(LineTests, CountClassValues) {
  struct Case {
    std::string_view line;
    int64_t values;
  };
  for (const Case& c : std::vector<Case>{
           {"@attribute class {1,2,3}", 3},
           {"@ATTRIBUTE Class { a , b }", 2},
           {"@attribute class {a,\tb,,c}", 3},
           {"@attribute class {}", 0},
           {"@attribute class { }", 0},
           {"@attribute class numeric", 0},
           {"@attribute class {a,b} trailing", 3},
           {"@attribute class {'x y',z}", 3},
           {"@attribute class {a{b}c}", 3},
       }) {
    EXPECT_EQ(count_class_values(c.line), c.values) << c.line;
  }
}

TEST(LineNumberAt, CountsLineEndsAsSgetsDoes) {
  EXPECT_EQ(line_number_at("abc", 1), 1u);
  EXPECT_EQ(line_number_at("a\nb\r\nc\rd", 7), 4u);
  EXPECT_EQ(line_number_at("a\r\n", 3), 2u);
}

TEST(MapInput, ReportsEachFailureWithItsStatus) {
  test::TempDir dir;
  // The explicit length 8 keeps the embedded NUL and the bytes after it; a plain literal would end
  // there.
  dir.write(
      {{"empty", ""}, {"ok", "a\nb"}, {"nul", std::string("a\r\nb\n\0c\n", 8)}, {"sub/", ""}});
  auto failure = [&](const std::string& name, int status) {
    try {
      map_input(dir.path() + "/" + name, status);
    } catch (const Error& e) {
      // The status passed in belongs to a file that can't be opened; the other failures carry 1
      // although 255 was passed.
      EXPECT_EQ(e.status(), name == "missing" ? status : 1);
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(failure("missing", 255), "Can't open input file " + dir.path() + "/missing\n");
  EXPECT_EQ(failure("empty", 255), "mmap error for input");
  EXPECT_EQ(failure("sub", 255), "mmap error for input");
  EXPECT_EQ(failure("nul", 255), dir.path() + "/nul:3: NUL byte in the text\n");
  InputView view = map_input(dir.path() + "/ok", 255);
  EXPECT_EQ(view.text(), "a\nb");
}

// A large input is searched for NUL bytes in slices at once; the first NUL of the whole text is
// the one reported, wherever the slices are cut.
TEST(MapInput, ReportsTheFirstNulOfALargeText) {
  test::TempDir dir;
  const std::string line(99, 'x');
  const size_t lines = 400000;  // 40 MB
  std::string text;
  for (size_t i = 0; i < lines; ++i) text += line + "\n";
  auto first_nul = [&](const std::vector<size_t>& at) {
    std::string copy = text;
    for (size_t offset : at) copy[offset] = '\0';
    dir.write({{"big", copy}});
    try {
      map_input(dir.path() + "/big", 255, 4);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  // A line takes 100 bytes with its end, so offset n lies on line n / 100 + 1.
  auto message = [&](size_t line_number) {
    return dir.path() + "/big:" + std::to_string(line_number) + ": NUL byte in the text\n";
  };
  const size_t size = text.size();
  EXPECT_EQ(first_nul({}), "no failure");
  EXPECT_EQ(first_nul({size - 1}), message(lines));
  EXPECT_EQ(first_nul({size - 2, size / 2 + 5, size / 4 * 3}), message(size / 2 / 100 + 1));
  EXPECT_EQ(first_nul({size / 4 - 1, size / 4, size - 1}), message(size / 4 / 100));
  EXPECT_EQ(first_nul({0, size / 2}), message(1));
}

}  // namespace
}  // namespace alkit
