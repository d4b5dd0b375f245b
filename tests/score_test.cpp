/*
 * Checks the voting rules, the summary line and the programs duovote, polyvote and soloscore at
 * two levels. In process, a Ballot is compared with slow reference votes that take their draws
 * from a second generator with the same seed, so the winner and the number of draws used must both
 * agree. The same references then predict what the two voting programs print when ALKIT_SEED holds
 * that seed. Tables of command lines cover arguments, file formats and error texts, and the last
 * test sends output to a device that refuses writes.
 */
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "cli.hpp"
#include "random.hpp"
#include "vote.hpp"

namespace alkit {
namespace {

// The plurality vote done the long way: 5000 counters, all scanned in ascending order, a draw at
// every label whose counter equals the best count so far.
int32_t plurality_by_scan(const std::vector<int32_t>& labels, Rng& rng) {
  // The size fixes the accepted labels at 0 to 4999. Callers must stay in that range, because the
  // cast below turns a negative label into a huge index.
  std::vector<int64_t> counts(5000, 0);
  for (int32_t label : labels) ++counts[static_cast<size_t>(label)];
  int32_t best = 0;
  // Starting from label 0's own count means the loop finds label 0 equal to the best and draws
  // there, even when it has no votes. With votes {2, 5, 2, 5} there are draws at 0 and 1, where
  // the best count is still 0, then label 2 leads with 2 votes, and a third draw at 5 decides
  // between 2 and 5.
  int64_t best_count = counts[0];
  for (int32_t label = 0; label < 5000; ++label) {
    // A strictly larger count takes the lead without a draw, and draws made among lower counts no
    // longer matter to the winner. They have still advanced the generator, which is why they
    // cannot be left out of the reference.
    if (counts[static_cast<size_t>(label)] > best_count) {
      best = label;
      best_count = counts[static_cast<size_t>(label)];
    } else if (counts[static_cast<size_t>(label)] == best_count) {
      // A later label replaces the current best on a draw above 0.5, so ties of more than two are
      // not split evenly: with votes {1, 2, 3, 4} label 4 faces a single draw, while label 1 must
      // survive three.
      if (rng.draw_double() > 0.5) best = label;
    }
  }
  return best;
}

// The majority vote done the long way: 1 when more than half the members say 1, a draw on an
// exact tie.
int32_t majority_by_count(const std::vector<int32_t>& labels, Rng& rng) {
  size_t ones = 0;
  for (int32_t label : labels) ones += label == 1;
  // Doubling the ones avoids the rounding of size / 2. With three members and one vote for 1, 2 is
  // compared with 3 and there is no tie, whereas 3 / 2 would give 1 and a false tie. An odd number
  // of members therefore never draws.
  if (2 * ones == labels.size()) return rng.draw_double() > 0.5 ? 1 : 0;
  return 2 * ones > labels.size() ? 1 : 0;
}

// Casts one example's labels and settles them under rule R, which must be the rule the ballot was
// built with. The tests pass the same ballot again for the next example and nothing here clears
// it, so they rely on choose leaving no votes behind.
template <Vote R>
int32_t vote(Ballot& ballot, const std::vector<int32_t>& labels, Rng& rng) {
  for (int32_t label : labels) ballot.add<R>(label);
  return ballot.choose<R>(&rng);
}

// Runs 60 examples for each combination of seed, committee size and label range, 8400 in all. The
// ballot and both generators live through the 60 examples, so votes left over or a draw too many
// would also disturb later examples.
TEST(Ballot, PluralityMakesTheDrawsOfAFullScan) {
  // One fixed seed for the labels, kept apart from the vote generators so that picking labels uses
  // none of their draws. The expected winners are computed from the labels picked, so no
  // particular sequence from the standard library is assumed.
  std::mt19937 pick(2024);
  // Label ranges that give many ties, labels far from 0, label 0 with and without votes.
  const std::pair<int32_t, int32_t> ranges[] = {{0, 1}, {0, 3}, {2, 6}, {0, 4999}, {4990, 4999}};
  for (uint32_t seed : {1u, 5u, 99u, 31337u}) {
    for (int32_t members : {1, 2, 3, 4, 7, 10, 25}) {
      for (auto [low, high] : ranges) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " members " << members << " labels "
                                        << low << ".." << high);
        // Equal seeds put both generators at the same point; from here they may only move by the
        // same number of draws.
        Rng fast(seed), slow(seed);
        Ballot ballot(Vote::plurality, members);
        std::uniform_int_distribution<int32_t> label(low, high);
        for (int example = 0; example < 60; ++example) {
          std::vector<int32_t> labels(static_cast<size_t>(members));
          for (int32_t& l : labels) l = label(pick);
          ASSERT_EQ(vote<Vote::plurality>(ballot, labels, fast), plurality_by_scan(labels, slow))
              << example;
          // Equal winners do not prove equal draws, since an extra draw may leave the label as it
          // was. Taking one value from both generators shows a difference at once and, as both
          // advance by one, keeps them in step for the next example.
          ASSERT_EQ(fast.next(), slow.next()) << "draw sequences part at example " << example;
        }
      }
    }
  }
}

// The replay generator stands still during the votes of three and of one. Had any of them drawn,
// the tied votes of four below would be compared with the wrong draws.
TEST(Ballot, MajorityDrawsOnlyOnATie) {
  Rng rng(3), replay(3);
  Ballot three(Vote::majority, 3);
  EXPECT_EQ(vote<Vote::majority>(three, {1, 1, 0}, rng), 1);
  EXPECT_EQ(vote<Vote::majority>(three, {0, 1, 0}, rng), 0);
  Ballot one(Vote::majority, 1);
  EXPECT_EQ(vote<Vote::majority>(one, {1}, rng), 1);
  EXPECT_EQ(vote<Vote::majority>(one, {0}, rng), 0);
  Ballot four(Vote::majority, 4);
  for (int i = 0; i < 20; ++i) {
    // Two ones among four members is an exact tie, so one draw decides: above 0.5 gives 1,
    // anything else, 0.5 included, gives 0.
    int32_t expected = replay.draw_double() > 0.5 ? 1 : 0;
    EXPECT_EQ(vote<Vote::majority>(four, {1, 0, 0, 1}, rng), expected);
  }
  // Shows that the 20 ties used exactly 20 draws, with none taken by the clear votes before them.
  EXPECT_EQ(rng.next(), replay.next());
}

TEST(SummaryLine, FormatsCountsAndRate) {
  struct Case {
    int32_t q;
    int64_t examples, errors;
    const char* line;
  };
  // The rate is 100 * errors / examples with three decimals, so 7 of 200 gives 3.500. Without
  // examples the quotient is 0 / 0, and the expected text is "-nan", sign included. The case with
  // 5000000000 examples needs counts wider than 32 bits, and Q is printed as given, even when
  // negative.
  const Case cases[] = {
      {40, 200, 7, "40 200 7 3.500\n"},
      {15, 8, 2, "15 8 2 25.000\n"},
      {1, 3, 1, "1 3 1 33.333\n"},
      {-2, 3, 2, "-2 3 2 66.667\n"},
      {0, 5, 0, "0 5 0 0.000\n"},
      {3, 0, 0, "3 0 0 -nan\n"},
      {9, 5000000000, 3000000000, "9 5000000000 3000000000 60.000\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summary_line(c.q, {c.examples, c.errors}), c.line);
  }
}

// A prediction file whose lines carry the given predicted labels and true labels.
std::string predictions(const std::vector<std::pair<int, int>>& lines) {
  std::string text;
  int index = 0;
  for (auto [label, truth] : lines) {
    // The index counts from 1 and the score is a constant, so {{1, 1}, {0, 1}} becomes "1 1 0.5 1"
    // and "2 0 0.5 1".
    text += std::to_string(++index) + " " + std::to_string(label) + " 0.5 " +
            std::to_string(truth) + "\n";
  }
  return text;
}

// Plays the votes twice, once through the reference functions and once through the real program,
// for eight seeds and both rules. Only the summary line is compared, so the votes are checked
// through their number of errors.
TEST(Votes, TiesFollowTheDrawsOfTheSeed) {
  // Four members, eight examples; the true label is that of the last member.
  const std::vector<std::vector<int32_t>> duo = {{1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 1, 0},
                                                 {0, 0, 0, 1}, {1, 0, 1, 0}, {0, 1, 0, 1},
                                                 {1, 1, 0, 0}, {0, 0, 1, 1}};
  // Clear winners use draws too under the plurality rule: {3, 3, 3, 3} draws at labels 0, 1 and 2
  // before 3 takes the lead. Such rows shift the draws that settle the ties after them.
  const std::vector<std::vector<int32_t>> poly = {{2, 5, 2, 5},       {3, 3, 3, 3}, {0, 7, 0, 7},
                                                  {4999, 1, 4999, 1}, {6, 6, 2, 9}, {0, 0, 0, 0},
                                                  {5, 2, 5, 2},       {1, 2, 3, 4}};
  const int truth[] = {0, 1, 1, 0, 5, 2, 1, 3};
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    for (Vote rule : {Vote::majority, Vote::plurality}) {
      const auto& members = rule == Vote::majority ? duo : poly;
      test::Files files;
      for (size_t m = 0; m < 4; ++m) {
        std::vector<std::pair<int, int>> lines;
        for (size_t e = 0; e < members.size(); ++e) lines.push_back({members[e][m], truth[e]});
        // The tables hold one row per example, but the programs read one file per member, so
        // column m becomes the file binary-m.
        files["runs/binary-" + std::to_string(m) + ".predict"] = predictions(lines);
      }
      // One generator serves all examples in file order. A fresh one per example would repeat the
      // first draw instead of following the program's sequence.
      Rng rng(seed);
      int errors = 0;
      for (size_t e = 0; e < members.size(); ++e) {
        int32_t label = rule == Vote::plurality ? plurality_by_scan(members[e], rng)
                                                : majority_by_count(members[e], rng);
        // A true label outside the range of the vote simply counts as an error: under the majority
        // rule the truths 5, 2 and 3 can never be matched, which leaves three errors whatever the
        // draws.
        errors += label != truth[e];
      }
      const std::string line = summary_line(12, {8, errors});
      const bool poly_rule = rule == Vote::plurality;
      // The seed reaches the program through its environment and must equal the one given to the
      // reference generator. Only polyvote is expected to repeat the line on standard error.
      test::check({.name = "seed " + std::to_string(seed),
                   .program = poly_rule ? "polyvote" : "duovote",
                   .arguments = {"runs", "4", "12"},
                   .inputs = files,
                   .out = line,
                   .err = poly_rule ? line : "",
                   .files = files,
                   .env = {{"ALKIT_SEED", std::to_string(seed)}}});
    }
  }
}

TEST(Votes, CommandLineCases) {
  // Predicts 1, 0, 1 against the truths 1, 1, 0, which makes 2 errors in 3, or 66.667 percent.
  // Both committee members hold this same text, so no tie between voted labels arises and the
  // cases need no seed.
  const std::string two = predictions({{1, 1}, {0, 1}, {1, 0}});
  const std::string two_short = predictions({{1, 1}, {0, 1}});
  const test::Files committee = {{"r/binary-0.predict", two}, {"r/binary-1.predict", two}};
  const std::string usage = " directory-with-predictions #runs Q\n";
  // The usage error names the program by the path it was started with, unlike the --help text,
  // which uses the bare name.
  auto usage_of = [&](const char* program) {
    return "Usage: " + test::program_path(program) + usage;
  };
  // The number of runs must be a positive number or the usage text appears, while a Q that is no
  // number is taken as 0. File 0 sets the number of examples: a shorter member file is reported by
  // its number, a longer one by the first line too many. Predicted labels are held to the
  // program's range, but true labels are not, so 5000 is accepted as a truth in polyvote and
  // counts as an error.
  const std::vector<test::CliCase> cases = {
      {.name = "too few arguments",
       .program = "duovote",
       .arguments = {"r", "2"},
       .inputs = committee,
       .err = usage_of("duovote"),
       .status = 1,
       .files = committee},
      {.name = "no runs",
       .program = "polyvote",
       .arguments = {"r", "0", "1"},
       .inputs = committee,
       .err = usage_of("polyvote"),
       .status = 1,
       .files = committee},
      {.name = "runs not a number",
       .program = "duovote",
       .arguments = {"r", "x", "1"},
       .inputs = committee,
       .err = usage_of("duovote"),
       .status = 1,
       .files = committee},
      {.name = "negative runs",
       .program = "duovote",
       .arguments = {"r", "-1", "1"},
       .inputs = committee,
       .err = usage_of("duovote"),
       .status = 1,
       .files = committee},
      {.name = "directory without '/'",
       .program = "duovote",
       .arguments = {"r", "2", "7"},
       .inputs = committee,
       .out = "7 3 2 66.667\n",
       .files = committee},
      {.name = "directory with '/'",
       .program = "duovote",
       .arguments = {"r/", "2", "7"},
       .inputs = committee,
       .out = "7 3 2 66.667\n",
       .files = committee},
      {.name = "directory with '//'",
       .program = "duovote",
       .arguments = {"r//", "2", "7"},
       .inputs = committee,
       .out = "7 3 2 66.667\n",
       .files = committee},
      {.name = "the root directory",
       .program = "duovote",
       .arguments = {"/", "1", "7"},
       .err = "Failed to open /binary-0.predict for reading\n",
       .status = 1},
      {.name = "Q not a number",
       .program = "polyvote",
       .arguments = {"r", "2", "Q"},
       .inputs = committee,
       .out = "0 3 2 66.667\n",
       .err = "0 3 2 66.667\n",
       .files = committee},
      {.name = "one member: label 1 exactly when it is predicted",
       .program = "duovote",
       .arguments = {"r", "1", "5"},
       .inputs = committee,
       .out = "5 3 2 66.667\n",
       .files = committee},
      {.name = "true label the vote cannot give",
       .program = "duovote",
       .arguments = {"r", "1", "5"},
       .inputs = {{"r/binary-0.predict", predictions({{1, 2}, {0, 2}})}},
       .out = "5 2 2 100.000\n",
       .files = {{"r/binary-0.predict", predictions({{1, 2}, {0, 2}})}}},
      {.name = "a missing member file",
       .program = "polyvote",
       .arguments = {"r", "3", "1"},
       .inputs = committee,
       .err = "Failed to open r/binary-2.predict for reading\n",
       .status = 1,
       .files = committee},
      {.name = "an empty file 0",
       .program = "polyvote",
       .arguments = {"r", "1", "4"},
       .inputs = {{"r/binary-0.predict", ""}},
       .out = "4 0 0 -nan\n",
       .err = "4 0 0 -nan\n",
       .files = {{"r/binary-0.predict", ""}}},
      {.name = "a short member file",
       .program = "duovote",
       .arguments = {"r", "2", "1"},
       .inputs = {{"r/binary-0.predict", two}, {"r/binary-1.predict", two_short}},
       .err = "Error reading file 1\n",
       .status = 1,
       .files = {{"r/binary-0.predict", two}, {"r/binary-1.predict", two_short}}},
      {.name = "file 2 of three short",
       .program = "polyvote",
       .arguments = {"r", "3", "1"},
       .inputs = {{"r/binary-0.predict", two},
                  {"r/binary-1.predict", two},
                  {"r/binary-2.predict", two_short}},
       .err = "Error reading file 2\n",
       .status = 1,
       .files = {{"r/binary-0.predict", two},
                 {"r/binary-1.predict", two},
                 {"r/binary-2.predict", two_short}}},
      {.name = "a member file with lines left",
       .program = "duovote",
       .arguments = {"r", "2", "1"},
       .inputs = {{"r/binary-0.predict", two_short}, {"r/binary-1.predict", two}},
       .err = "r/binary-1.predict:3: more predictions than r/binary-0.predict has\n",
       .status = 1,
       .files = {{"r/binary-0.predict", two_short}, {"r/binary-1.predict", two}}},
      {.name = "trailing blank lines and CR LF line ends",
       .program = "duovote",
       .arguments = {"r", "2", "1"},
       .inputs = {{"r/binary-0.predict", "1 1 0.5 1\r\n2 0 0.5 1\r\n"},
                  {"r/binary-1.predict", "1\t1  0.5 1 extra\n2 0 5e-1 1\n\n \n"}},
       .out = "1 2 1 50.000\n",
       .files = {{"r/binary-0.predict", "1 1 0.5 1\r\n2 0 0.5 1\r\n"},
                 {"r/binary-1.predict", "1\t1  0.5 1 extra\n2 0 5e-1 1\n\n \n"}}},
      {.name = "a malformed line",
       .program = "polyvote",
       .arguments = {"r", "2", "1"},
       .inputs = {{"r/binary-0.predict", two},
                  {"r/binary-1.predict", "1 1 0.5 1\n2 1 0.5\n3 1 0.5 1\n"}},
       .err =
           "r/binary-1.predict:2: expected an index, a predicted label, a score and a true label\n",
       .status = 1,
       .files = {{"r/binary-0.predict", two},
                 {"r/binary-1.predict", "1 1 0.5 1\n2 1 0.5\n3 1 0.5 1\n"}}},
      {.name = "label 2 in duovote",
       .program = "duovote",
       .arguments = {"r", "1", "1"},
       .inputs = {{"r/binary-0.predict", predictions({{0, 0}, {2, 0}})}},
       .err = "r/binary-0.predict:2: predicted label 2 outside 0 .. 1\n",
       .status = 1,
       .files = {{"r/binary-0.predict", predictions({{0, 0}, {2, 0}})}}},
      {.name = "label 4999 in polyvote",
       .program = "polyvote",
       .arguments = {"r", "1", "1"},
       .inputs = {{"r/binary-0.predict", predictions({{4999, 4999}, {4999, 5000}})}},
       .out = "1 2 1 50.000\n",
       .err = "1 2 1 50.000\n",
       .files = {{"r/binary-0.predict", predictions({{4999, 4999}, {4999, 5000}})}}},
      {.name = "label 5000 in polyvote",
       .program = "polyvote",
       .arguments = {"r", "1", "1"},
       .inputs = {{"r/binary-0.predict", predictions({{5000, 0}})}},
       .err = "r/binary-0.predict:1: predicted label 5000 outside 0 .. 4999\n",
       .status = 1,
       .files = {{"r/binary-0.predict", predictions({{5000, 0}})}}},
      {.name = "label -1 in polyvote",
       .program = "polyvote",
       .arguments = {"r", "1", "1"},
       .inputs = {{"r/binary-0.predict", predictions({{-1, 0}})}},
       .err = "r/binary-0.predict:1: predicted label -1 outside 0 .. 4999\n",
       .status = 1,
       .files = {{"r/binary-0.predict", predictions({{-1, 0}})}}},
      {.name = "help",
       .program = "polyvote",
       .arguments = {"--help"},
       .out =
           "Usage: polyvote directory-with-predictions #runs Q\n"
           "Scores a committee of #runs classifiers whose predictions (labels 0 .. 4999) are in\n"
           "<directory>/binary-<i>.predict: the plurality label of each example, ties settled by\n"
           "draws, is compared with its true label. Prints \"Q examples errors "
           "error-rate-in-percent\"\n"
           "on standard output and again on standard error.\n"},
      {.name = "version",
       .program = "duovote",
       .arguments = {"--version"},
       .out = std::string("duovote (alkit) ") + ALKIT_VERSION + "\n"},
  };
  for (const test::CliCase& c : cases) test::check(c);
}

TEST(Soloscore, CommandLineCases) {
  // The wrong lines are 12 against 3 and 0 against 1, so 2 of 8 gives 25.000. The matching pair
  // -4, -4 shows that soloscore does not hold labels to a range as the voting programs do.
  const std::string eight =
      predictions({{0, 0}, {1, 1}, {7, 7}, {12, 3}, {0, 1}, {2, 2}, {-4, -4}, {3, 3}});
  // The score has to parse although its value does not matter: "nan" passes, but "0x" without
  // digits makes the line malformed. Line numbers in the errors count from 1. A blank line
  // followed by more predictions is an error, unlike the trailing blank lines accepted by duovote
  // above.
  const std::vector<test::CliCase> cases = {
      {.name = "eight lines, two wrong",
       .program = "soloscore",
       .arguments = {"p", "15"},
       .inputs = {{"p", eight}},
       .out = "15 8 2 25.000\n",
       .files = {{"p", eight}}},
      {.name = "the score has no part",
       .program = "soloscore",
       .arguments = {"p", "1"},
       .inputs = {{"p", "1 1 -3e9 1\n2 0 nan 1\n"}},
       .out = "1 2 1 50.000\n",
       .files = {{"p", "1 1 -3e9 1\n2 0 nan 1\n"}}},
      // Every form that "%f" reads is a score, hexadecimal ones included.
      {.name = "hexadecimal scores",
       .program = "soloscore",
       .arguments = {"p", "1"},
       .inputs = {{"p", "0 0 0x1p-2 0\n1 1 -0X1.8P+3 0\n2 1 +0x.8 1\n"}},
       .out = "1 3 1 33.333\n",
       .files = {{"p", "0 0 0x1p-2 0\n1 1 -0X1.8P+3 0\n2 1 +0x.8 1\n"}}},
      {.name = "a hexadecimal score without digits",
       .program = "soloscore",
       .arguments = {"p", "1"},
       .inputs = {{"p", "0 0 0x1p-2 0\n1 0 0x 0\n"}},
       .err = "p:2: expected an index, a predicted label, a score and a true label\n",
       .status = 1,
       .files = {{"p", "0 0 0x1p-2 0\n1 0 0x 0\n"}}},
      {.name = "an empty file",
       .program = "soloscore",
       .arguments = {"p", "3"},
       .inputs = {{"p", ""}},
       .out = "3 0 0 -nan\n",
       .files = {{"p", ""}}},
      {.name = "too few arguments",
       .program = "soloscore",
       .arguments = {"p"},
       .inputs = {{"p", eight}},
       .err = "Usage: " + test::program_path("soloscore") + " passive-predictions Q\n",
       .status = 1,
       .files = {{"p", eight}}},
      {.name = "a missing file",
       .program = "soloscore",
       .arguments = {"none", "3"},
       .err = "Failed to open none for reading\n",
       .status = 1},
      {.name = "a malformed line",
       .program = "soloscore",
       .arguments = {"p", "3"},
       .inputs = {{"p", "1 0 0.5 0\nindex label score truth\n"}},
       .err = "p:2: expected an index, a predicted label, a score and a true label\n",
       .status = 1,
       .files = {{"p", "1 0 0.5 0\nindex label score truth\n"}}},
      {.name = "a blank line among the predictions",
       .program = "soloscore",
       .arguments = {"p", "3"},
       .inputs = {{"p", "1 0 0.5 0\n\n2 0 0.5 0\n"}},
       .err = "p:2: blank line among the predictions\n",
       .status = 1,
       .files = {{"p", "1 0 0.5 0\n\n2 0 0.5 0\n"}}},
      {.name = "version",
       .program = "soloscore",
       .arguments = {"--version"},
       .out = std::string("soloscore (alkit) ") + ALKIT_VERSION + "\n"},
  };
  for (const test::CliCase& c : cases) test::check(c);
}

// Runs a shell command line in dir and returns its exit status.
int shell_status(const test::TempDir& dir, const std::string& command) {
  // The && keeps the command from running in the wrong directory when cd fails. The single quotes
  // allow spaces in the path, but the path must not contain a single quote itself.
  int status = std::system(("cd '" + dir.path() + "' && " + command).c_str());
  // The value from system packs the exit status with other information and has to be unpacked. A
  // shell that did not exit normally gives -1, which no real exit status equals.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes to /dev/full fail with "no space left", as on a full disk, so the tests need a system
// that provides this device.
TEST(Summary, AFailedWriteIsAnError) {
  test::TempDir dir;
  dir.write({{"p", predictions({{1, 1}})}, {"r/binary-0.predict", predictions({{1, 1}})}});
  EXPECT_EQ(shell_status(dir, test::program_path("soloscore") + " p 1 >/dev/full 2>err"), 1);
  EXPECT_EQ(test::read_file(dir.path() + "/err"),
            "Write error on standard output: No space left on device\n");
  // The redirection empties err before duovote starts, so the text read next cannot be left over
  // from soloscore.
  EXPECT_EQ(shell_status(dir, test::program_path("duovote") + " r 1 1 >/dev/full 2>err"), 1);
  EXPECT_EQ(test::read_file(dir.path() + "/err"),
            "Write error on standard output: No space left on device\n");
  // polyvote's second copy goes to standard error, where a failure cannot be told, only shown
  // by the status.
  EXPECT_EQ(shell_status(dir, test::program_path("polyvote") + " r 1 1 >out 2>/dev/full"), 1);
  // The copy on standard output must be complete even though the one on standard error failed: one
  // example, predicted correctly, gives 0 errors.
  EXPECT_EQ(test::read_file(dir.path() + "/out"), "1 1 0 0.000\n");
}

}  // namespace
}  // namespace alkit
