#include "predict.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"
#include "error.hpp"

namespace alkit {
namespace {

struct FieldsCase {
  std::string_view line;
  bool learner_ok;
  bool evaluator_ok;
};

const std::vector<FieldsCase>& fields_cases() {
  static const std::vector<FieldsCase> cases = {
      {"1 0", true, false},
      {"1 0 0.5 1", true, true},
      {"  1\t0   0.5\t\t1 extra fields", true, true},
      {"1 0 0.5 1\r", true, true},
      {"+1 -0 +.5e3 +1", true, true},
      {"1 0 inf 1", true, true},
      {"1 0 1e999 0", true, true},
      // Hexadecimal, as "%f" reads it: digits or a point after the "0x", an optional exponent.
      {"1 0 0x1p-2 1", true, true},
      {"1 0 -0X1.8P+3 1", true, true},
      {"1 0 +0x.8 1", true, true},
      {"1 0 0xff 1", true, true},
      {"1 0 0x1p99999 1", true, true},
      {"1 0 0x 1", true, false},
      {"1 0 0x. 1", true, false},
      {"1 0 0x1p 1", true, false},
      {"1 0 0x-1 1", true, false},
      {"1 0 0xinf 1", true, false},
      {"1 0 0xg 1", true, false},
      {"1 0 0x1p-2x 1", true, false},
      {"1 0 -0X1.8P+-2 1", true, false},
      {"1 0 0x1p+ 1", true, false},
      {"1 0 0x1.8.8 1", true, false},
      {"1 0 1e+-2 1", true, false},
      {"index label", false, false},
      {"1", false, false},
      {"1 x", false, false},
      {"1 2x", false, false},
      {"1.5 0", false, false},
      {"1 +-1", false, false},
      {"1 2147483648", false, false},
      {"1 -2147483648 0 0", true, true},
      {"1 0 abc 1", true, false},
      {"1 0 5. 1", true, true},
      {"1 0 -.5 1", true, true},
      {"1 0 -7 1", true, true},
      {"1 0 1.5.5 1", true, false},
      {"1 0 1.x 1", true, false},
      {"1 0 1.5e 1", true, false},
      {"1 0 - 1", true, false},
      {"1 0 +-1 1", true, false},
      {"1 0 0.5", true, false},
      {"1 0 0.5 1.0", true, false},
      {"1,0", false, false},
      // The usual evaluator line is checked many bytes at once; these sit at the edges of that.
      {"123456789 987654321 12.25 000000007", true, true},
      {"123456789 1234 1234567890.5 123", true, true},
      {"1234567890 0 0.5 1", true, true},
      {"2147483648 0 0.5 1", false, false},
      {"0000000002147483647 0 0.5 1", true, true},
      {"1 0 .5 1", true, true},
      {"1 0 0..5 1", true, false},
      {"1 0  0.5 1", true, true},
      {"1 0 0.5 1 ", true, true},
      {"1 0.5 0.5 1", false, false},
      {"1 0 0.5 1.", true, false},
      {"1 0 0.5 1234567890", true, true},
      {"1 0 0.5 2147483648", true, false},
      {"1 0\v", false, false},
  };
  return cases;
}

TEST(ParsePrediction, FieldsAreStrict) {
  for (const FieldsCase& c : fields_cases()) {
    Prediction record;
    EXPECT_EQ(parse_prediction(c.line, PredictionFields::learner, record), c.learner_ok) << c.line;
    EXPECT_EQ(parse_prediction(c.line, PredictionFields::evaluator_checked, record), c.evaluator_ok)
        << c.line;
  }
  Prediction record;
  ASSERT_TRUE(parse_prediction("7 -3 0.25 12", PredictionFields::learner, record));
  EXPECT_EQ(record.index, 7);
  EXPECT_EQ(record.label, -3);
  record = Prediction{};
  ASSERT_TRUE(parse_prediction("7 -3 0.25 12", PredictionFields::evaluator_checked, record));
  EXPECT_EQ(record.index, 0);
  EXPECT_EQ(record.label, -3);
  EXPECT_EQ(record.truth, 12);
}

bool same_fields(const Prediction& a, const Prediction& b, PredictionFields fields) {
  return (fields == PredictionFields::evaluator_checked || a.index == b.index) &&
         a.label == b.label && (fields == PredictionFields::learner || a.truth == b.truth);
}

// The reader parses lines in place in its buffer; it must accept and yield exactly what
// parse_prediction does, also for lines cut by the end of its buffer.
TEST(PredictionFile, ParsesInPlaceAsParsePredictionDoes) {
  test::TempDir dir;
  const PredictionErrors errors{"", "\n", 1, 1};
  std::string all;
  for (const FieldsCase& c : fields_cases()) all += std::string(c.line) + "\n";
  dir.write({{"all", all + all + all}});
  for (PredictionFields fields : {PredictionFields::learner, PredictionFields::evaluator_checked}) {
    for (const FieldsCase& c : fields_cases()) {
      SCOPED_TRACE(std::string(c.line));
      dir.write({{"p", std::string(c.line) + "\n"}});
      PredictionFile file(dir.path() + "/p", fields, errors, 4096);
      Prediction expected, got;
      bool ok = parse_prediction(c.line, fields, expected);
      try {
        EXPECT_TRUE(file.next(got));
        EXPECT_TRUE(ok);
        EXPECT_TRUE(same_fields(got, expected, fields));
      } catch (const Error&) {
        EXPECT_FALSE(ok);
      }
    }
    // Small buffers put every line, and every field, across a buffer's end somewhere.
    for (size_t buffer : {7, 8, 13, 64}) {
      PredictionFile file(dir.path() + "/all", fields, errors, buffer);
      for (int copy = 0; copy < 3; ++copy) {
        for (const FieldsCase& c : fields_cases()) {
          Prediction expected, got;
          if (!parse_prediction(c.line, fields, expected)) continue;
          SCOPED_TRACE(std::string(c.line) + " buffer " + std::to_string(buffer));
          // Reads up to the next line that parses, skipping the malformed ones by hand.
          while (true) {
            try {
              ASSERT_TRUE(file.next(got));
              break;
            } catch (const Error&) {
            }
          }
          EXPECT_TRUE(same_fields(got, expected, fields));
        }
      }
    }
  }
}

// Reads a whole prediction file as the learners do: the labels, or the error text.
std::string read_labels(const std::string& contents, size_t buffer = 4096) {
  test::TempDir dir;
  dir.write({{"p", contents}});
  std::string labels;
  try {
    PredictionFile file(dir.path() + "/p", PredictionFields::learner,
                        {"Can't open input file ", "\n", 255, 255}, buffer);
    Prediction record;
    while (file.next(record)) labels += std::to_string(record.label) + ",";
  } catch (const Error& e) {
    std::string message = e.what();
    return "error " + std::to_string(e.status()) + " " + message.substr(dir.path().size() + 1);
  }
  return labels;
}

TEST(PredictionFile, ReadsLinesAndRejectsMalformedOnes) {
  struct Case {
    std::string contents;
    std::string result;
  };
  const std::string long_line = "1 1" + std::string(100000, ' ') + "tail\n";
  const std::vector<Case> cases = {
      {"", ""},
      {"0 1\n1 0\n", "1,0,"},
      {"0 1\r\n1 0\r\n", "1,0,"},
      {"0 1\n1 0", "1,0,"},
      {"0 1\n\n \t\r\n\n", "1,"},
      {long_line + long_line, "1,1,"},
      {"0 1\r1 0\r\r\n", "1,0,"},
      {"0 1\r\n1 0\r2 1\n3 0", "1,0,1,0,"},
      // Of a line longer than the buffer, the fields must end within the bytes it holds.
      {"0 1 " + std::string(5000, 'x') + "\r1 0\r", "1,0,"},
      {std::string(5000, ' ') + "0 1\n",
       "error 255 p:1: expected an index and a predicted label as integers\n"},
      {"0 1\n" + std::string(5000, ' ') + "\n",
       "error 255 p:2: expected an index and a predicted label as integers\n"},
      {"0 1\n\n1 0\n", "error 255 p:2: blank line among the predictions\n"},
      {"0 1\nindex label\n",
       "error 255 p:2: expected an index and a predicted label as integers\n"},
      {"0 1\n1\n", "error 255 p:2: expected an index and a predicted label as integers\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.contents.substr(0, 30)));
    // A small buffer grows to the bytes a line may hold, and puts line ends across its refills.
    for (size_t buffer : {3, 4096}) EXPECT_EQ(read_labels(c.contents, buffer), c.result) << buffer;
  }
}

TEST(PredictionFile, TellsWhetherPredictionsRemain) {
  test::TempDir dir;
  dir.write({{"trailing", "0 1\n\n\n"}, {"more", "0 1\n\n2 1\n"}, {"sub/", ""}});
  const PredictionErrors errors{"Failed to open ", " for reading\n", 1, 1};
  Prediction record;
  PredictionFile trailing(dir.path() + "/trailing", PredictionFields::learner, errors, 4096);
  ASSERT_TRUE(trailing.next(record));
  EXPECT_FALSE(trailing.has_more());
  PredictionFile more(dir.path() + "/more", PredictionFields::learner, errors, 4096);
  ASSERT_TRUE(more.next(record));
  EXPECT_TRUE(more.has_more());
  EXPECT_EQ(more.line_number(), 3u);

  // A directory opens, but is refused there, like a missing file, rather than at its first read.
  for (const std::string name : {"missing", "sub"}) {
    try {
      PredictionFile file(dir.path() + "/" + name, PredictionFields::learner, errors, 4096);
      ADD_FAILURE() << "opened " << name;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Failed to open " + dir.path() + "/" + name + " for reading\n");
    }
  }
}

// What a reader sees of a file when it takes up to `taken` records and then asks for more:
// labels, the end, failures, and the line that a failure after has_more() would name.
template <class File>
std::string trace(File& file, size_t taken) {
  std::string seen;
  try {
    Prediction record;
    for (size_t i = 0; i < taken; ++i) {
      if (!file.next(record)) {
        seen += "end;";
        break;
      }
      seen += std::to_string(record.label) + ",";
    }
    seen += file.has_more() ? "more at " + std::to_string(file.line_number()) : "no more";
  } catch (const Error& e) {
    seen += std::string("error ") + e.what();
  }
  return seen;
}

// The trace of path read in place, or parsed ahead by ahead in batches of batch lines.
std::string trace(const std::string& path, size_t taken, ParseAhead* ahead, size_t batch) {
  const PredictionErrors errors{"Failed to open ", " for reading\n", 1, 1};
  PredictionFile file(path, PredictionFields::learner, errors, 4096);
  if (ahead == nullptr) return trace(file, taken);
  AheadPredictionFile parsed(std::move(file), *ahead, batch);
  return trace(parsed, taken);
}

// Parsed ahead, in batches of any size, a file reads exactly as it does parsed in place, wherever
// its reader stops: records, ends, failures and their line numbers.
TEST(ParseAhead, ReadsAsParsingInPlace) {
  test::TempDir dir;
  std::string long_file, failing_long_file;
  for (int i = 0; i < 100; ++i) {
    long_file += std::to_string(i) + " " + std::to_string(i % 7) + "\n";
    failing_long_file += i == 57 ? "57 x\n" : std::to_string(i) + " 1\n";
  }
  dir.write({{"plain", "0 1\n1 0\n2 1\n"},
             {"trailing", "0 1\n1 0\n\n \r\n"},
             {"blank", "0 1\n\n\n1 0\n"},
             {"malformed", "0 1\nbad\n2 1\n"},
             {"unended", "0 1\n1 0"},
             {"empty", ""},
             {"long", long_file},
             {"failing", failing_long_file}});
  // A file whose first read fails: this process's memory at address 0.
  dir.link("unreadable", "/proc/self/mem");
  ParseAhead one(1), three(3);
  for (const char* name : {"plain", "trailing", "blank", "malformed", "unended", "empty", "long",
                           "failing", "unreadable"}) {
    const std::string path = dir.path() + "/" + name;
    for (size_t taken : {0, 1, 2, 3, 4, 56, 57, 58, 100, 101}) {
      const std::string in_place = trace(path, taken, nullptr, 0);
      for (size_t batch : {1, 2, 3, 4096}) {
        SCOPED_TRACE(std::string(name) + " taken " + std::to_string(taken) + " batch " +
                     std::to_string(batch));
        EXPECT_EQ(trace(path, taken, &one, batch), in_place);
        EXPECT_EQ(trace(path, taken, &three, batch), in_place);
      }
    }
  }
}

#ifndef NDEBUG
// Builds with assertions stop a ParseAhead that would end before a file it parses.
TEST(ParseAheadDeathTest, StopsWhenAFileOutlivesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  dir.write({{"p", "0 1\n1 0\n"}});
  const PredictionErrors errors{"Failed to open ", " for reading\n", 1, 1};
  EXPECT_DEATH(
      {
        std::unique_ptr<AheadPredictionFile> file;
        {
          ParseAhead ahead(1);
          file = std::make_unique<AheadPredictionFile>(
              PredictionFile(dir.path() + "/p", PredictionFields::learner, errors, 4096), ahead,
              16);
        }
      },
      "must outlive");
}
#endif

}  // namespace
}  // namespace alkit
