/*
 * Checks costing from the inside out. The first tests call split_weighted_line, sample_buffer_size
 * and acceptance_bound directly and compare the results with tables or a plain formula. The later
 * ones run the built program through test::check, which also compares the files left in the
 * directory. For sampled data those files come from replay, which draws from an Rng with the seed
 * the program gets in ALKIT_SEED, so the two agree only while both use the draws in the same
 * order.
 */
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "cli.hpp"
#include "costing.hpp"
#include "error.hpp"
#include "random.hpp"

namespace alkit {
namespace {

TEST(SplitWeightedLine, CutsAtTheWeightColumnAndReadsTheWeight) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* line;
    const char* kept;
    double weight;
  };
  // The cut and the weight are found separately. In "a,b 1" the last ',' cuts after "a" while the
  // last piece is "1", so "b" lands in neither result; in "a,b,1," the cut falls at the final ','
  // and the weight stays in the kept text as well.
  const Case cases[] = {
      {"4,7,2,b, 1", "4,7,2,b", 1},
      {"4,7,2,b, 0.100000", "4,7,2,b", 0.1},
      {"a,b 1", "a", 1},            // a ',' always wins over the blank before the weight
      {"a,b,1,", "a,b,1", 1},       // the last non-empty piece is the weight
      {"a b\t0.5", "a", 0.5},       // no ',': the last blank
      {"a\tb\t2e-1", "a\tb", 0.2},  // neither ',' nor blank: the last tab
      {"x, -3", "x", -3},
      {"x, +0x1p-2", "x", 0.25},
      {"x, inf", "x", inf},
      {"x, 1e999", "x", inf},
      {" , 1", " ", 1},
  };
  std::string scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WeightedLine w = split_weighted_line(c.line, "in", 1, scratch);
    EXPECT_EQ(w.kept, c.kept);
    EXPECT_EQ(w.weight, c.weight);
  }
  // NaN compares unequal to itself, so the EXPECT_EQ of the table could never accept it.
  EXPECT_TRUE(std::isnan(split_weighted_line("x, nan", "in", 1, scratch).weight));
}

TEST(SplitWeightedLine, RejectsLinesWithoutAWeight) {
  struct Case {
    const char* line;
    const char* message;
  };
  // A missing separator is reported before the number is looked at, so "0.5" fails although it is
  // a number. The weight must be a number to its last character, which "1x" is not.
  const Case cases[] = {
      {"abc", "d.im:7: data line without ',', blank or tab before a weight\n"},
      {"0.5", "d.im:7: data line without ',', blank or tab before a weight\n"},
      {", ,\t", "d.im:7: data line of separators only, without a weight\n"},
      {"4,7,2,b", "d.im:7: weight \"b\" is not a number\n"},
      {"a, 1x", "d.im:7: weight \"1x\" is not a number\n"},
      {"a, .", "d.im:7: weight \".\" is not a number\n"},
  };
  std::string scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      split_weighted_line(c.line, "d.im", 7, scratch);
      // Reached only when nothing was thrown; without it an accepted line would pass the test
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.status(), 1);
    }
  }
}

TEST(SampleBufferSize, KeepsManySamplesSmall) {
  // The size is per sample: 1 MiB when there are none, 4194304 / 10 = 419430 bytes each for ten.
  // For 100000 samples the sum may not exceed 8 MiB, which leaves at most 83 bytes each, and even
  // a million samples must not round the size down to 0.
  EXPECT_EQ(sample_buffer_size(0), size_t{1} << 20);
  EXPECT_EQ(sample_buffer_size(10), (size_t{4} << 20) / 10);
  EXPECT_LE(sample_buffer_size(100000) * 100000, size_t{8} << 20);
  EXPECT_GT(sample_buffer_size(1000000), 0u);
}

// The bound takes exactly the generator values whose draw the weight passes, at the edges where
// rounding or the sign of zero could tip the comparison.
TEST(AcceptanceBound, TakesExactlyTheDrawsTheWeightPasses) {
  const double inf = std::numeric_limits<double>::infinity();
  // A draw r stands for the value r * 2^-31. Scaling by a power of two changes only the exponent,
  // so the reference comparison below adds no rounding of its own.
  const double step = 0x1p-31;
  // Zero of either sign still passes draw 0, since -0.0 >= 0.0 holds. Negative weights and NaN
  // pass no draw at all, so their bound has to lie below 0.
  std::vector<double> weights = {0.0, -0.0, 0.1,          0.5,     0.999999, 1.0,  1.5,
                                 inf, -inf, std::nan(""), -1e-300, 1e-300,   step, 3 * step};
  for (double w : {step, 3 * step, 0.5, 1.0, 0.1}) {
    // The neighbouring doubles sit on either side of an edge: 3 * step passes draw 3, the next
    // double below it passes only draws up to 2, and the next one above still stops at 3.
    weights.push_back(std::nextafter(w, 0.0));
    weights.push_back(std::nextafter(w, 2.0));
  }
  for (double weight : weights) {
    int64_t bound = acceptance_bound(weight);
    std::vector<int64_t> draws = {0, 1, 2, 3, 4, kLargestDraw - 1, kLargestDraw};
    // The condition keeps infinity and NaN away from the integer cast, which is undefined for
    // them. For 0.1 the quotient is about 214748364.8, so near is 214748364 and the draws
    // 214748362 to 214748366 lie on both sides of the edge.
    if (weight > 0 && weight < 1) {
      int64_t near = static_cast<int64_t>(weight / step);
      for (int64_t d = near - 2; d <= near + 2; ++d) draws.push_back(d);
    }
    for (int64_t r : draws) {
      // For tiny weights near - 2 falls below 0 (-1 for step itself), which is no draw.
      if (r < 0 || r > kLargestDraw) continue;
      EXPECT_EQ(r <= bound, weight >= static_cast<double>(r) * step) << weight << " " << r;
    }
  }
}

// One line of an input: its text, and what every sample may take from it with which weight
// (nothing for the blank and comment lines after the data marker, which draw nothing).
struct InputLine {
  std::string text;
  std::optional<std::string> kept;
  double weight = 0;
};

// The samples that the draws of seed give: R draws per data line, in sample order.
test::Files replay(const std::string& header, const std::vector<InputLine>& lines, int runs,
                   uint32_t seed, const std::string& directory) {
  Rng rng(seed);
  std::vector<std::string> samples(static_cast<size_t>(runs), header);
  for (const InputLine& line : lines) {
    // No draw is taken here: a single extra one would shift the decisions for all later lines.
    if (!line.kept) continue;
    for (std::string& sample : samples) {
      // The draw is made even when the weight is 0, negative or NaN, so each data line uses
      // exactly runs draws whatever its weight.
      if (line.weight >= rng.draw_double()) sample += *line.kept + "\n";
    }
  }
  test::Files files;
  for (int i = 0; i < runs; ++i) {
    files[directory + "/binary-" + std::to_string(i)] = samples[static_cast<size_t>(i)];
  }
  return files;
}

TEST(Costing, SamplesMatchTheDrawsOfTheSeed) {
  const std::string header = "% weighted\n@relation r\n\n@attribute a {x,y}\n@data\n";
  std::vector<InputLine> lines = {
      {"1,x, 1", "1,x", 1},
      {"2,y, 0.100000", "2,y", 0.1},
      {"", std::nullopt},
      {"% a comment among the data", std::nullopt},
      {"3,x, 0.5", "3,x", 0.5},
      {" \t ", std::nullopt},
      {"4,y, 0", "4,y", 0},
      {"5,x, -1", "5,x", -1},
      {"6,y, nan", "6,y", std::nan("")},
      {"7,x, inf", "7,x", std::numeric_limits<double>::infinity()},
      {"a,b 1", "a", 1},
      {"a,b,1,", "a,b,1", 1},
      {std::string(9000, 'z') + ", 1", std::string(9000, 'z'), 1},
  };
  // Forty lines whose weights run from 0.0 to 0.9 four times. For i = 13 the text is "13,x, 0.3"
  // and the weight 3 / 10.0, the same double that "0.3" reads as.
  for (int i = 0; i < 40; ++i) {
    std::string value = std::to_string(i);
    lines.push_back({value + ",x, 0." + std::to_string(i % 10), value + ",x", (i % 10) / 10.0});
  }
  std::string input = header;
  for (const InputLine& line : lines) input += line.text + "\n";
  // "\r\n" ends a line like "\n", in the header as among the data lines.
  std::string crlf;
  // Only the input changes: the expected samples keep "\n" alone, so the '\r' has to be dropped
  // from header lines too.
  for (char c : input) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

  // 70 samples: the draws are compared 64 samples at a time.
  for (auto [seed, runs] : {std::pair{1u, 7}, std::pair{77u, 7}, std::pair{123456789u, 70}}) {
    for (const auto& [name, text] : {std::pair{"lf", input}, std::pair{"crlf", crlf}}) {
      test::Files expected = replay(header, lines, runs, seed, "out");
      expected["in.im"] = text;
      test::check({.name = std::string("costing ") + name + " seed " + std::to_string(seed),
                   .program = "costing",
                   .arguments = {"in.im", "out/", std::to_string(runs)},
                   .inputs = {{"in.im", text}, {"out/", ""}},
                   .files = expected,
                   .env = {{"ALKIT_SEED", std::to_string(seed)}}});
    }
  }
}

TEST(Costing, CommandLineCases) {
  // The marker is in capitals here and in small letters in the test above, and both must be
  // recognised. The header takes three lines, so the first data line is number 4 in the error
  // messages.
  const std::string head = "@relation r\n@attribute a {x,y}\n@DATA\n";
  const std::string usage = "Usage: " + test::program_path("costing") +
                            " importance-weighted-dataset output-directory #runs\n";
  const std::string in = head + "1,x, 1\n2,y, 1\n";
  // A name ending in '/' with empty contents is an empty directory, so listing it among the
  // expected files also states that no sample was created.
  const test::Files both = {{"in.im", in}, {"out/", ""}};
  // Fields left out keep their defaults, such as status 0 and nothing on either stream. The
  // failures differ in what they leave behind: when out/binary-1 cannot be opened, out/binary-0
  // already holds the header; when out/binary-1 is the input, out/binary-0 exists but is still
  // empty. After a bad data line the samples keep the lines taken before it.
  const std::vector<test::CliCase> cases = {
      {.name = "too few arguments",
       .program = "costing",
       .arguments = {"in.im", "out"},
       .inputs = both,
       .err = usage,
       .status = 1,
       .files = both},
      {.name = "no runs",
       .program = "costing",
       .arguments = {"in.im", "out", "0"},
       .inputs = both,
       .files = both},
      {.name = "runs not a number",
       .program = "costing",
       .arguments = {"in.im", "out", "many"},
       .inputs = both,
       .files = both},
      {.name = "negative runs",
       .program = "costing",
       .arguments = {"in.im", "out", "-3"},
       .inputs = both,
       .files = both},
      {.name = "no runs still checks every data line",
       .program = "costing",
       .arguments = {"in.im", "out", "0"},
       .inputs = {{"in.im", head + "1,x, 1\n2,y\n"}, {"out/", ""}},
       .err = "in.im:5: weight \"y\" is not a number\n",
       .status = 1,
       .files = {{"in.im", head + "1,x, 1\n2,y\n"}, {"out/", ""}}},
      {.name = "weight 1 lines reach every sample, from a directory with one '/' removed",
       .program = "costing",
       .arguments = {"in.im", "out/", "2"},
       .inputs = both,
       .files = {{"in.im", in},
                 {"out/binary-0", head + "1,x\n2,y\n"},
                 {"out/binary-1", head + "1,x\n2,y\n"}}},
      {.name = "no data marker: the whole input is the header",
       .program = "costing",
       .arguments = {"in.im", "out", "2"},
       .inputs = {{"in.im", "@relation r\n1,x, 1\nlast"}, {"out/", ""}},
       .files = {{"in.im", "@relation r\n1,x, 1\nlast"},
                 {"out/binary-0", "@relation r\n1,x, 1\nlast\n"},
                 {"out/binary-1", "@relation r\n1,x, 1\nlast\n"}}},
      {.name = "missing input",
       .program = "costing",
       .arguments = {"none.im", "out", "2"},
       .inputs = {{"out/", ""}},
       .err = "Can't open input file none.im\n",
       .status = 1,
       .files = {{"out/", ""}}},
      {.name = "empty input",
       .program = "costing",
       .arguments = {"in.im", "out", "2"},
       .inputs = {{"in.im", ""}, {"out/", ""}},
       .err = "mmap error for input",
       .status = 1,
       .files = {{"in.im", ""}, {"out/", ""}}},
      {.name = "missing output directory",
       .program = "costing",
       .arguments = {"in.im", "missing/", "2"},
       .inputs = {{"in.im", in}},
       .err = "Failed to open missing/binary-0 for writing\n",
       .status = 1,
       .files = {{"in.im", in}}},
      {.name = "a sample that cannot be opened keeps the earlier ones",
       .program = "costing",
       .arguments = {"in.im", "out", "3"},
       .inputs = {{"in.im", in}, {"out/binary-1/", ""}},
       .err = "Failed to open out/binary-1 for writing\n",
       .status = 1,
       .files = {{"in.im", in}, {"out/binary-0", head}, {"out/binary-1/", ""}}},
      {.name = "a line without a weight column stops with the lines taken before it",
       .program = "costing",
       .arguments = {"in.im", "out", "2"},
       .inputs = {{"in.im", head + "1,x, 1\n\n% note\n2,y\n3,x, 1\n"}, {"out/", ""}},
       .err = "in.im:7: weight \"y\" is not a number\n",
       .status = 1,
       .files = {{"in.im", head + "1,x, 1\n\n% note\n2,y\n3,x, 1\n"},
                 {"out/binary-0", head + "1,x\n"},
                 {"out/binary-1", head + "1,x\n"}}},
      {.name = "a line of separators only",
       .program = "costing",
       .arguments = {"in.im", "out", "1"},
       .inputs = {{"in.im", head + ", ,\n"}, {"out/", ""}},
       .err = "in.im:4: data line of separators only, without a weight\n",
       .status = 1,
       .files = {{"in.im", head + ", ,\n"}, {"out/binary-0", head}}},
      {.name = "a line without separator",
       .program = "costing",
       .arguments = {"in.im", "out", "1"},
       .inputs = {{"in.im", head + "1,x, 1\nxyz\n"}, {"out/", ""}},
       .err = "in.im:5: data line without ',', blank or tab before a weight\n",
       .status = 1,
       .files = {{"in.im", head + "1,x, 1\nxyz\n"}, {"out/binary-0", head + "1,x\n"}}},
      {.name = "the input as one of the samples is refused before any sample is emptied",
       .program = "costing",
       .arguments = {"out/binary-1", "out", "3"},
       .inputs = {{"out/binary-1", in}},
       .err = "Output file out/binary-1 is the input file out/binary-1\n",
       .status = 1,
       .files = {{"out/binary-0", ""}, {"out/binary-1", in}}},
      {.name = "version",
       .program = "costing",
       .arguments = {"--version"},
       .out = std::string("costing (alkit) ") + ALKIT_VERSION + "\n"},
  };
  for (const test::CliCase& c : cases) test::check(c);
}

}  // namespace
}  // namespace alkit
