#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"
#include "random.hpp"

namespace alkit {
namespace {

using test::CliCase;
using test::Files;
using namespace std::string_literals;

// A dataset and what carve must take from it: the header copy, the examples in file order, and
// the total of the summary line.
struct Dataset {
  std::string text;
  std::string header;
  std::vector<std::string> examples;
  int64_t total;
};

// Comments, blank lines, CRLF and lone line ends, an indented header line (copied as header and
// dealt as an example), an '@' line among the data (counted, not dealt), no final line end.
const Dataset kMixed = {
    "% iris sample\r\n"
    "@RELATION iris\r\n"
    "\r\n"
    "  @attribute indented real\n"
    "@attribute sepal real\r\n"
    "% about the class\n"
    "@attribute class {a,b}\r\n"
    "@Data\r\n"
    "5.1,a\r\n"
    "\t \r\n"
    "4.9,b\n"
    "% mid comment\n"
    "@extra line\r\n"
    "6.0,a\r"
    "6.1,b\n"
    "5.5,a\n"
    "5.6,b\n"
    "7.2,a\n"
    "7.3,b\n"
    "4.4,a\n"
    "4.5,b\n"
    "6.6,a\n"
    "6.7,b",
    "@RELATION iris\n"
    "  @attribute indented real\n"
    "@attribute sepal real\n"
    "@attribute class {a,b}\n"
    "@Data\n",
    {"  @attribute indented real", "5.1,a", "4.9,b", "6.0,a", "6.1,b", "5.5,a", "5.6,b", "7.2,a",
     "7.3,b", "4.4,a", "4.5,b", "6.6,a", "6.7,b"},
    13};

const Dataset kSmall = {"@relation r\n@attribute class {a,b}\n@data\n1,a\n2,b\n3,a\n4,b\n",
                        "@relation r\n@attribute class {a,b}\n@data\n",
                        {"1,a", "2,b", "3,a", "4,b"},
                        4};

// The data marker has a trailing blank, so the header copy runs to the end of the text.
const Dataset kNoMarker = {"@relation r\n@attribute class {a,b}\n@data \n% c\n1,a\n\n2,b\n",
                           "@relation r\n@attribute class {a,b}\n@data \n1,a\n2,b\n",
                           {"1,a", "2,b"},
                           0};

const Dataset kNoData = {"@relation r\n@attribute class {a,b}\n@data\n\n% nothing\n",
                         "@relation r\n@attribute class {a,b}\n@data\n",
                         {},
                         0};

std::string resample(const std::string& stem, int i) {
  return "bootstrap/" + stem + "-" + std::to_string(i) + ".boot";
}

struct Carved {
  Files files;
  std::string summary;
};

// What carve leaves for stem, the deal replayed on the generator: one split draw per example,
// u > b for the stream set; a bootstrap-set example then takes one draw per resample in order,
// u <= 0.66 to enter it; every comparison in single precision.
Carved carved(const std::string& stem, const Dataset& data, uint32_t seed, float b) {
  Rng rng(seed);
  Carved c;
  Files& f = c.files;
  for (const char* suffix : {".stream", ".bootstrap", ".passive"}) f[stem + suffix] = data.header;
  for (int i = 0; i < 10; ++i) f[resample(stem, i)] = data.header;
  int64_t k = 0;
  for (const std::string& example : data.examples) {
    if (rng.draw_float() > b) {
      f[stem + ".stream"] += example + "\n";
      continue;
    }
    ++k;
    f[stem + ".bootstrap"] += example + ", 1\n";
    f[stem + ".passive"] += example + "\n";
    for (int i = 0; i < 10; ++i) {
      if (rng.draw_float() <= 0.66f) f[resample(stem, i)] += example + "\n";
    }
  }
  c.summary = "Examples in the bootstrap set " + std::to_string(k) + ", total " +
              std::to_string(data.total) + ", classifiers 10\n";
  return c;
}

// A carve run that succeeds, with every file it leaves derived by carved().
CliCase success(const std::string& name, const std::string& s, const std::string& file,
                const std::string& stem, const Dataset& data, uint32_t seed, Files extra = {}) {
  Carved c = carved(stem, data, seed, static_cast<float>(std::strtod(s.c_str(), nullptr)));
  Files inputs = extra;
  inputs[file] = data.text;
  Files files = extra;
  files[file.starts_with("./") ? file.substr(2) : file] = data.text;
  for (const auto& [path, contents] : c.files) files[path] = contents;
  // A directory given empty is listed only while it stays empty.
  std::erase_if(files, [&](const auto& entry) {
    auto next = files.upper_bound(entry.first);
    return entry.first.ends_with('/') && next != files.end() &&
           next->first.starts_with(entry.first);
  });
  return {.name = name,
          .program = "carve",
          .arguments = {s, file},
          .inputs = inputs,
          .out = c.summary,
          .files = files,
          .env = {{"ALKIT_SEED", std::to_string(seed)}}};
}

// The first seed whose first draw rounds down to single precision, and that draw as text that
// reads back as the same float: with b equal to it the first example belongs to the bootstrap
// set, but a comparison of the unrounded draw would send it to the stream set.
std::pair<uint32_t, std::string> split_on_the_edge() {
  for (uint32_t seed = 1;; ++seed) {
    double u = Rng(seed).draw_double();
    float rounded = static_cast<float>(u);
    if (static_cast<double>(rounded) < u) {
      char text[32];
      std::snprintf(text, sizeof text, "%.9g", static_cast<double>(rounded));
      return {seed, text};
    }
  }
}

// Seed 2427954 has, as its eighth draw, a value just above 0.66f that rounds to 0.66f: the first
// example's resample 6 draw, which includes it only when compared in single precision with the
// single-precision 0.66.
constexpr uint32_t kResampleEdgeSeed = 2427954;

TEST(Carve, DealsEveryExampleAsTheGeneratorDraws) {
  Rng edge(kResampleEdgeSeed);
  for (int i = 0; i < 7; ++i) edge.next();
  double u = edge.draw_double();
  ASSERT_GT(u, 0.66f);
  ASSERT_EQ(static_cast<float>(u), 0.66f);
  auto [split_seed, split_s] = split_on_the_edge();

  const std::vector<CliCase> cases = {
      success("mixed text, stale outputs truncated", "0.5", "iris.arff", "iris", kMixed, 1,
              {{"iris.stream", "old\n"}, {"bootstrap/iris-4.boot", "old\n"}}),
      success("another seed", "0.3", "iris.arff", "iris", kMixed, 20240607),
      success("s = 1 puts everything in the bootstrap set", "1", "iris.arff", "iris", kMixed, 3),
      success("1.00000001 is 1 in single precision", "1.00000001", "iris.arff", "iris", kMixed, 3),
      success("s = 0", "0", "iris.arff", "iris", kMixed, 4),
      success("s = -0 behaves as 0", "-0", "iris.arff", "iris", kMixed, 4),
      success("text that is no number reads as 0", "abc", "iris.arff", "iris", kMixed, 4),
      success("split draw equal to b", split_s, "iris.arff", "iris", kSmall, split_seed),
      success("resample draw on 0.66", "1", "iris.arff", "iris", kSmall, kResampleEdgeSeed),
      success("no data marker", "0.5", "iris.arff", "iris", kNoMarker, 5),
      success("no data lines", "0.5", "iris.arff", "iris", kNoData, 5),
      success("stem in a subdirectory", "0.5", "data/iris.arff", "data/iris", kSmall, 6,
              {{"bootstrap/data/", ""}}),
      success("stem cut at the last dot", "0.5", "set.v2.arff", "set.v2", kSmall, 6),
      success("empty stem", "0.5", "./iris", "", kSmall, 6),
  };
  for (const CliCase& c : cases) test::check(c);
  // The edge cases are only edges when the deal differs from the unrounded comparisons.
  EXPECT_TRUE(carved("s", kSmall, split_seed, std::stof(split_s))
                  .files["s.passive"]
                  .starts_with(kSmall.header + "1,a\n"));
  EXPECT_TRUE(carved("s", kSmall, kResampleEdgeSeed, 1)
                  .files[resample("s", 6)]
                  .starts_with(kSmall.header + "1,a\n"));
}

// A carve run that stops before it creates anything.
CliCase refused(const std::string& name, const std::vector<std::string>& arguments,
                const Files& inputs, const std::string& err, int status) {
  return {.name = name,
          .program = "carve",
          .arguments = arguments,
          .inputs = inputs,
          .err = err,
          .status = status,
          .files = inputs};
}

TEST(Carve, FailuresLeaveWhatTheyHaveCreated) {
  const std::string usage = "Usage: " + test::program_path("carve") + " s FILE\n";
  const Files iris = {{"iris.arff", kSmall.text}};
  const std::string nul = "@data\n1\n2\0\n"s;
  Files stale = {{"iris.arff", kSmall.text},
                 {"bootstrap/iris-0.boot", "old\n"},
                 {"bootstrap/iris-3.boot/", ""}};
  Files emptied = {{"iris.arff", kSmall.text}, {"bootstrap/iris-3.boot/", ""}};
  for (int i = 0; i < 3; ++i) emptied[resample("iris", i)] = "";
  Files created_resamples = {{"iris.stream", kSmall.text}};
  for (int i = 0; i < 10; ++i) created_resamples[resample("iris", i)] = "";
  const std::vector<CliCase> cases = {
      refused("no arguments", {}, {}, usage, 255),
      refused("one argument", {"0.5"}, iris, usage, 255),
      refused("negative fraction", {"-0.1", "iris.arff"}, iris,
              "Bootstrap fraction -0.1 fails b >= 0\n", 255),
      refused("not a number", {"nan", "iris.arff"}, iris, "Bootstrap fraction nan fails b >= 0\n",
              255),
      refused("fraction above 1", {"1.5", "iris.arff"}, iris,
              "Bootstrap fraction 1.5 fails b <=1\n", 255),
      refused("range checked before FILE is opened", {"2", "missing.arff"}, {},
              "Bootstrap fraction 2 fails b <=1\n", 255),
      refused("missing FILE", {"0.5", "missing.arff"}, {}, "Can't open input file missing.arff\n",
              255),
      refused("empty FILE", {"0.5", "iris.arff"}, {{"iris.arff", ""}}, "mmap error for input", 1),
      refused("NUL in FILE", {"0.5", "iris.arff"}, {{"iris.arff", nul}},
              "iris.arff:3: NUL byte in the text\n", 1),
      refused("FILE without a dot", {"0.5", "iris"}, {{"iris", kSmall.text}},
              "No dataset stem in iris: the name has no '.'\n", 255),
      // Refused as it is opened, after the resamples (created, nothing emptied).
      {.name = "FILE is one of the outputs",
       .program = "carve",
       .arguments = {"0.5", "iris.stream"},
       .inputs = {{"iris.stream", kSmall.text}},
       .err = "Output file iris.stream is the input file iris.stream\n",
       .status = 255,
       .files = created_resamples},
      {.name = "only bootstrap itself is created",
       .program = "carve",
       .arguments = {"0.5", "data/iris.arff"},
       .inputs = {{"data/iris.arff", kSmall.text}},
       .err = "Can't open input file bootstrap/data/iris-0.boot\n",
       .status = 255,
       .files = {{"data/iris.arff", kSmall.text}, {"bootstrap/", ""}}},
      {.name = "an output that cannot be opened",
       .program = "carve",
       .arguments = {"0.5", "iris.arff"},
       .inputs = stale,
       .err = "Can't open input file bootstrap/iris-3.boot\n",
       .status = 255,
       .files = emptied},
  };
  for (const CliCase& c : cases) test::check(c);
}

TEST(Carve, ReportsALostWriteWithoutSummary) {
  test::TempDir dir;
  dir.write({{"iris.arff", kSmall.text}});
  ASSERT_EQ(::symlink("/dev/full", (dir.path() + "/iris.passive").c_str()), 0);
  test::RunResult r = test::run("carve", {"0.5", "iris.arff"}, dir.path(), {{"ALKIT_SEED", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Write error on iris.passive: No space left on device\n");
}

TEST(PrepareInfo, AnswersHelpAndVersion) {
  test::TempDir dir;
  for (const char* program : {"carve", "unweigh"}) {
    for (const char* option : {"-h", "--help", "--version"}) {
      SCOPED_TRACE(std::string(program) + " " + option);
      test::RunResult r = test::run(program, {option, "x.arff"}, dir.path());
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      std::string first = std::string(option) == "--version" ? std::string(program) + " (alkit) "
                          : program == std::string("carve")  ? "Usage: carve s FILE\n"
                                                             : "Usage: unweigh FILE\n";
      EXPECT_EQ(r.out.substr(0, first.size()), first);
    }
  }
  EXPECT_TRUE(dir.read().empty());
}

}  // namespace
}  // namespace alkit
