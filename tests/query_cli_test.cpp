/*
 * Checks duoquery and polyquery from the command line: their output texts, exit status and the
 * files they leave. An Experiment holds stream lines and committee votes and renders them as input
 * files; replay() passes the same data through test::replay_queries to predict the outcome after a
 * given number of examples. Failure cases take such a prediction and cut or extend its texts, so
 * the script's echo lines, the generators and the hand-written counts must change together.
 * Start-up failures are spelled out by hand, because they occur before the first example. The last
 * test sets up its own directory, since its stem contains a path known only at run time.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"
#include "query_model.hpp"

namespace alkit {
namespace {

using test::CliCase;
using test::Files;

// A retrain script that logs its arguments and writes to both streams.
const std::string kScript =
    "#!/bin/sh\necho \"$0 $1 $2\" >> calls.log\necho \"out $2\"\necho \"err $2\" >&2\n";

// The comment and the blank line stand between header lines, so the header reader has to step over
// both.
const std::string kHeader =
    "@relation r\n% a comment\n@attribute x numeric\n\n@attribute class {a,b,c}\n@data\n";
// Also the expected beginning of the .im file, to which replay() adds the queried examples. Its
// data line ends in a weight, here 1.
const std::string kBootstrap =
    "@relation r\n@attribute x numeric\n@attribute class {a,b,c}\n"
    "@data\n0,a, 1\n";

// An experiment with the stem exp/d: a stream set of n examples and the committee's votes.
struct Experiment {
  std::string program = {};
  std::vector<std::string> lines = {};
  // Rows must have equal width: the number of prediction files and the argument T are both taken
  // from votes[0].
  std::vector<std::vector<int>> votes = {};  // votes[example][member]
  std::string stem = "exp/d";
  // Changes only the file's text. Disagreements are still computed from votes, so the votes must
  // stay true for the examples that are replayed.
  std::map<size_t, std::string> replaced = {};  // prediction files given verbatim

  // One line per example; a vote of 1 on example 2 gives "2 1 0.9 1".
  std::string predictions(size_t member) const {
    if (replaced.count(member)) return replaced.at(member);
    std::string text;
    for (size_t k = 0; k < votes.size(); ++k) {
      text += std::to_string(k) + " " + std::to_string(votes[k][member]) + " 0.9 1\n";
    }
    return text;
  }

  // Stream set, bootstrap set, prediction files and the retrain script.
  Files inputs() const {
    std::string stream = kHeader;
    for (size_t k = 0; k < lines.size(); ++k) {
      // Examples 3, 7, 11 and so on end in "\r\n". The model receives the bare lines, so the line
      // end must not alter the expected training set.
      stream += lines[k] + (k % 4 == 3 ? "\r\n" : "\n");
      // Lines the loop passes over without consuming predictions.
      if (k == 4) stream += "% between examples\n@ignored header-like line\n\n";
    }
    Files files = {{stem + ".stream", stream}, {stem + ".bootstrap", kBootstrap}};
    // The emptiness test guards votes[0]. Rows of width zero yield no prediction files, which is
    // the T = 0 case. The prefix exp/p is fixed and does not follow the stem.
    for (size_t m = 0; !votes.empty() && m < votes[0].size(); ++m) {
      files["exp/p-" + std::to_string(m) + ".boot.predict"] = predictions(m);
    }
    files[script()] = kScript;
    return files;
  }

  std::string script() const { return program == "duoquery" ? "duoretrain" : "polyretrain"; }
  // Cuts at the first slash: "exp/d" gives "exp", "d" gives ".", and an absolute stem gives an
  // empty string because its slash is at position 0.
  std::string directory() const {
    size_t slash = stem.find('/');
    return slash == std::string::npos ? "." : stem.substr(0, slash);
  }

  // The case after replaying the generator for seed 1 over the first `done` examples; the run
  // ends normally when done covers the stream.
  CliCase replay(size_t done) const {
    CliCase c{.name = program,
              .program = program,
              .arguments = {std::to_string(votes.empty() ? 0 : votes[0].size()), "exp/p", stem},
              .inputs = inputs()};
    c.executable = {script()};
    std::string calls;
    // Mirrors kScript: one run with count 11 in exp logs "./duoretrain exp 11" and writes "out 11"
    // and "err 11". A change to the script's echo lines has to be made here too.
    auto retrain = [&](int64_t count) {
      calls += "./" + script() + " " + directory() + " " + std::to_string(count) + "\n";
      c.out += "out " + std::to_string(count) + "\n";
      c.err += "err " + std::to_string(count) + "\n";
    };
    std::vector<bool> disagreements;
    // An example is a disagreement when some vote differs from member 0's. A row without votes
    // never enters the inner loop, so votes[k][0] is not read and the example counts as an
    // agreement.
    for (size_t k = 0; k < lines.size(); ++k) {
      bool disagree = false;
      for (int v : votes.empty() ? std::vector<int>{} : votes[k]) disagree |= v != votes[k][0];
      disagreements.push_back(disagree);
    }
    const test::QueryModel m = test::replay_queries(lines, disagreements, 1, done);
    // The announcement precedes the script's own text on standard error, so the two must be added
    // in this order.
    for (int64_t seen : m.retrains) {
      c.err += test::before_script("./" + script(), directory(), seen);
      retrain(seen);
    }
    // duoquery's closing run passes the number of queried examples, not the number seen, and has
    // no "Before script" text. A run that stops early gets neither this run nor the summary.
    if (done == lines.size()) {
      if (program == "duoquery") retrain(m.queried);
      c.out += "Queried " + std::to_string(m.queried) + " out of " + std::to_string(done) + "\n";
    }
    c.files = c.inputs;
    c.files[stem + ".im"] = kBootstrap + m.appended;
    c.files[stem + ".queries.dat"] = m.log;
    // The script creates calls.log by appending to it, so the file exists only if the script ran
    // at least once.
    if (!calls.empty()) c.files["calls.log"] = calls;
    return c;
  }
};

// Votes alternate 0, 1 with the example's index, and in every third example the last of several
// members dissents: example 3 with three members gets 1, 1, 0. A single member never disagrees
// with itself.
Experiment two_class(size_t examples, size_t members) {
  Experiment e{"duoquery"};
  for (size_t k = 0; k < examples; ++k) {
    e.lines.push_back(std::to_string(k) + "," + (k % 2 ? "a" : "b"));
    std::vector<int> v(members, static_cast<int>(k % 2));
    if (members > 1 && k % 3 == 0) v[members - 1] = 1 - v[0];
    e.votes.push_back(v);
  }
  return e;
}

// Votes split 3 : 2, or all five on labels 2 or 5 (three class values allow labels 0 .. 5).
Experiment multi_class(size_t examples, size_t members) {
  Experiment e{"polyquery"};
  for (size_t k = 0; k < examples; ++k) {
    e.lines.push_back(std::to_string(k) + ",c");
    std::vector<int> v(members, k % 3 == 2 ? 5 : 2);
    // With five members this gives 1, 1, 1, 0, 0. With three or fewer, everyone votes 1 and the
    // row is unanimous.
    if (k % 3 == 1) {
      for (size_t m = 0; m < members; ++m) v[m] = m < 3 ? 1 : 0;
    }
    e.votes.push_back(v);
  }
  return e;
}

TEST(QueryCli, RunsTheLoopWithTheRetrainScript) {
  std::vector<CliCase> cases = {
      two_class(25, 3).replay(25),
      multi_class(25, 5).replay(25),
      multi_class(12, 1).replay(12),
      two_class(1, 1).replay(1),
  };
  // No committee: every example is an agreement, sampled with probability 0.1.
  Experiment uniform = two_class(30, 0);
  // The rows are emptied but kept, so votes[0] still exists and its size gives the argument "0".
  for (auto& v : uniform.votes) v.clear();
  cases.push_back(uniform.replay(30));
  cases.back().name = "T = 0";
  // A stem without '/' runs the script with the experiment directory ".".
  Experiment flat = multi_class(3, 2);
  flat.stem = "d";
  cases.push_back(flat.replay(3));
  // A line longer than any buffer is read and appended whole.
  Experiment long_lines = two_class(12, 2);
  for (auto& line : long_lines.lines) line = std::string(70000, 'v') + "," + line;
  cases.push_back(long_lines.replay(12));
  cases.back().name = "long lines";
  // Without a script the loop goes on as after a run that ended.
  CliCase no_script = two_class(11, 2).replay(11);
  no_script.name = "no script";
  no_script.inputs.erase("duoretrain");
  no_script.files.erase("duoretrain");
  no_script.files.erase("calls.log");
  // Eleven examples bring retraining after 1 and 11. Both attempts are still announced, but the
  // script's "err" lines are gone, including that of the closing run.
  no_script.err = "Before script\n./duoretrain exp 1\nBefore script\n./duoretrain exp 11\n";
  // Drops the script's "out" lines and keeps only the summary.
  no_script.out = no_script.out.substr(no_script.out.find("Queried"));
  cases.push_back(no_script);
  for (const CliCase& c : cases) test::check(c);
}

// The case of a run that stops with message after `done` examples.
CliCase stops(const Experiment& e, size_t done, const std::string& name,
              const std::string& message) {
  // done must be less than the stream's length; otherwise replay() would add the closing run and
  // the summary, which a stopped run does not reach.
  CliCase c = e.replay(done);
  c.name = name;
  c.err += message;
  c.status = 255;
  return c;
}

// The experiment with one prediction file replaced.
Experiment with_predictions(Experiment e, size_t member, const std::string& text) {
  e.replaced[member] = text;
  return e;
}

TEST(QueryCli, StopsOnBadPredictions) {
  Experiment two = two_class(25, 3);
  Experiment bad_label = two;
  bad_label.votes[2][1] = 2;
  Experiment multi = multi_class(25, 5);
  multi.votes[3][4] = 6;
  std::string blank_second = two.predictions(0);
  blank_second.insert(blank_second.find('\n') + 1, "\n");
  const std::string p1 = two.predictions(1);

  // The cut at "5 " falls at the start of example 5's line, leaving predictions for examples 0 to
  // 4. The two-class range is 0 .. 1 even though the header lists three class values.
  std::vector<CliCase> cases = {
      stops(with_predictions(two, 1, p1.substr(0, p1.find("5 "))), 5, "member 1 runs short",
            "Can't read from prediction file 1\n"),
      stops(bad_label, 2, "label out of range",
            "exp/p-1.boot.predict:3: predicted label 2 outside 0 .. 1\n"),
      stops(multi, 3, "multi-class label out of range",
            "exp/p-4.boot.predict:4: predicted label 6 outside 0 .. 5\n"),
      stops(with_predictions(two, 0, blank_second), 1, "blank line among predictions",
            "exp/p-0.boot.predict:2: blank line among the predictions\n"),
  };
  // Lines left over are found after the last example, before the final run and the summary.
  CliCase left = with_predictions(two, 2, two.predictions(2) + "\n\n25 1 0.5 1\n\n").replay(25);
  left.name = "member 2 has a line left";
  // replay(25) describes a complete run, so its ending is removed here. The last retraining within
  // the loop is at 21 examples, and 7 is the length of "out 21\n".
  left.out = left.out.substr(0, left.out.find("out 21\n") + 7);
  left.err = left.err.substr(0, left.err.rfind("err ")) +
             "exp/p-2.boot.predict:28: more predictions than the stream set has examples\n";
  left.files["calls.log"].erase(left.files["calls.log"].rfind("./"));
  left.status = 255;
  cases.push_back(left);
  for (const CliCase& c : cases) test::check(c);
}

TEST(QueryCli, ReportsStartUpFailures) {
  Experiment e = two_class(3, 2);
  const Files inputs = e.inputs();
  auto without = [&](const std::string& name) {
    Files f = inputs;
    f.erase(name);
    return f;
  };
  // A name ending in '/' stands for a directory. This lambda hides test::with, which is therefore
  // qualified where it is needed below.
  auto with = [&](const std::string& name, const std::string& contents) {
    Files f = inputs;
    f[name] = contents;
    return f;
  };
  const std::vector<std::string> args = {"2", "exp/p", "exp/d"};
  // No expected file set contains calls.log, so none of these runs may get as far as the script.
  // The NUL text is built with its length, 15, because a plain literal would end at the NUL.
  std::vector<CliCase> cases = {
      {.name = "usage",
       .program = "duoquery",
       .arguments = {"2", "exp/p"},
       .inputs = inputs,
       .err = "Usage: " + test::program_path("duoquery") + " T predictions file\n",
       .status = 1,
       .files = inputs},
      {.name = "missing prediction file",
       .program = "duoquery",
       .arguments = {"3", "exp/p", "exp/d"},
       .inputs = inputs,
       .err = "Can't open input file exp/p-2.boot.predict\n",
       .status = 255,
       .files = inputs},
      {.name = "missing bootstrap set",
       .program = "duoquery",
       .arguments = args,
       .inputs = without("exp/d.bootstrap"),
       .err = "Can't copy exp/d.bootstrap to exp/d.im: No such file or directory\n",
       .status = 255,
       .files = without("exp/d.bootstrap")},
      {.name = "unwritable training set",
       .program = "duoquery",
       .arguments = args,
       .inputs = with("exp/d.im/", ""),
       .err = "Can't copy exp/d.bootstrap to exp/d.im: Is a directory\n",
       .status = 255,
       .files = with("exp/d.im/", "")},
      {.name = "unwritable query log",
       .program = "duoquery",
       .arguments = args,
       .inputs = with("exp/d.queries.dat/", ""),
       .err = "Can't open append file exp/d.queries.dat\n",
       .status = 255,
       // Opened before the query log, the training set is emptied; the copy comes after both.
       .files = test::with(with("exp/d.queries.dat/", ""), {{"exp/d.im", ""}})},
      {.name = "missing stream set",
       .program = "polyquery",
       .arguments = args,
       .inputs = without("exp/d.stream"),
       .err = "Can't open input file exp/d.stream\n",
       .status = 255,
       .files = without("exp/d.stream")},
      {.name = "empty stream set",
       .program = "duoquery",
       .arguments = args,
       .inputs = with("exp/d.stream", ""),
       .err = "mmap error for input",
       .status = 1,
       .files = with("exp/d.stream", "")},
      {.name = "NUL in the stream set",
       .program = "duoquery",
       .arguments = args,
       .inputs = with("exp/d.stream", std::string("@data\n1,a\n2\0,b\n", 15)),
       .err = "exp/d.stream:3: NUL byte in the text\n",
       .status = 1,
       .files = with("exp/d.stream", std::string("@data\n1,a\n2\0,b\n", 15))},
      {.name = "no attribute line",
       .program = "polyquery",
       .arguments = args,
       .inputs = with("exp/d.stream", "@relation r\n@data\n1,a\n"),
       .err = "exp/d.stream: no attribute line in the header\n",
       .status = 255,
       .files = with("exp/d.stream", "@relation r\n@data\n1,a\n")},
      {.name = "no class values",
       .program = "polyquery",
       .arguments = args,
       .inputs = with("exp/d.stream", "@relation r\n\n@attribute class {}\n@data\n1,a\n"),
       .err = "exp/d.stream:3: the class attribute has no values\n",
       .status = 255,
       .files = with("exp/d.stream", "@relation r\n\n@attribute class {}\n@data\n1,a\n")},
  };
  // Every input is checked before an output is opened: only the unwritable query log leaves a
  // file made, the training set opened before it.
  for (CliCase& c : cases) {
    c.executable = {"duoretrain", "polyretrain"};
    test::check(c);
  }
}

TEST(QueryCli, AbsoluteStemGivesAnEmptyExperimentDirectory) {
  test::TempDir dir;
  Experiment e = two_class(2, 1);
  e.stem = dir.path() + "/exp/d";
  dir.write(e.inputs(), {"duoretrain"});
  // The seed has to be 1 for the counts below: the single member never disagrees, and with this
  // seed neither example is sampled, so the closing run reports 0.
  test::RunResult r =
      test::run("duoquery", {"1", "exp/p", e.stem}, dir.path(), {{"ALKIT_SEED", "1"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Before script\n./duoretrain  1\nerr 1\nerr 0\n");
  // Two spaces show that the empty directory reaches the script as an argument of its own. Were it
  // dropped, the count would move into $1 and the line would read "./duoretrain 1 ".
  EXPECT_EQ(test::read_file(dir.path() + "/calls.log"), "./duoretrain  1\n./duoretrain  0\n");
}

}  // namespace
}  // namespace alkit
