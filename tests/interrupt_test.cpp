// The learners killed with SIGKILL at random points, while they run their retrain script and
// while they append: the weighted training set and the query log hold a prefix of what a whole
// run writes there (whole lines but for a last one cut by a kill during its append), and a new
// run in the same directory starts clean from the bootstrap set.
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"

namespace alkit {
namespace {

using test::Files;

// True when part is a prefix of whole that ends at a line end (or is empty).
bool whole_line_prefix(const std::string& part, const std::string& whole) {
  return whole.compare(0, part.size(), part) == 0 && (part.empty() || part.back() == '\n');
}

size_t lines_in(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// What an uninterrupted run leaves.
struct WholeRun {
  test::RunResult result;
  std::string im, log;
  std::chrono::microseconds took;  // from start to end of the program
};

// A run killed after kill_after in a fresh directory, then run again there, which must give what
// the whole run gives; returns whether the kill ended the run, and the files it left.
struct KilledRun {
  bool killed;
  std::string im, log;
};
KilledRun kill_and_rerun(const std::string& program, const std::vector<std::string>& arguments,
                         const Files& in, const std::set<std::string>& executable,
                         const std::map<std::string, std::string>& env, const WholeRun& whole,
                         std::chrono::microseconds kill_after) {
  test::TempDir dir;
  dir.write(in, executable);
  test::RunOptions options;
  options.kill_after = kill_after;
  const test::RunResult cut = test::run(program, arguments, dir.path(), env, options);
  EXPECT_TRUE(cut.status == 128 + 9 || cut.status == 0) << cut.status << cut.err;
  KilledRun left{cut.status == 128 + 9, test::read_file(dir.path() + "/s.im"),
                 test::read_file(dir.path() + "/s.queries.dat")};
  const test::RunResult again = test::run(program, arguments, dir.path(), env);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, whole.result.out);
  EXPECT_TRUE(test::read_file(dir.path() + "/s.im") == whole.im);
  EXPECT_EQ(test::read_file(dir.path() + "/s.queries.dat"), whole.log);
  return left;
}

// kill_and_rerun, where a kill that came after the run's end (timed on a busier machine than
// the run met) is tried again at half the time, a few times: the kill points reach into the runs.
KilledRun kill_within(const std::string& program, const std::vector<std::string>& arguments,
                      const Files& in, const std::set<std::string>& executable,
                      const std::map<std::string, std::string>& env, const WholeRun& whole,
                      std::chrono::microseconds kill_after) {
  KilledRun cut = kill_and_rerun(program, arguments, in, executable, env, whole, kill_after);
  for (int tries = 0; !cut.killed && tries < 3; ++tries) {
    kill_after /= 2;
    cut = kill_and_rerun(program, arguments, in, executable, env, whole, kill_after);
  }
  return cut;
}

WholeRun run_whole(const std::string& program, const std::vector<std::string>& arguments,
                   const Files& in, const std::set<std::string>& executable,
                   const std::map<std::string, std::string>& env) {
  test::TempDir dir;
  dir.write(in, executable);
  WholeRun whole;
  const auto start = std::chrono::steady_clock::now();
  whole.result = test::run(program, arguments, dir.path(), env);
  whole.took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_EQ(whole.result.status, 0) << whole.result.err;
  whole.im = test::read_file(dir.path() + "/s.im");
  whole.log = test::read_file(dir.path() + "/s.queries.dat");
  return whole;
}

TEST(Interruption, KilledLearnerLeavesWholeLinesAndRestartsClean) {
  constexpr int kExamples = 100;
  constexpr int kKills = 15;
  const std::string header = "@relation r\n@attribute class {a,b}\n@data\n";
  const std::string bootstrap = header + "b1,a, 1\nb2,b, 1\n";
  // Every third example splits the committee (weight 0.1, always queried); on the others it
  // agrees (weight 1, queried when the draw allows).
  Files in = {{"s.bootstrap", bootstrap}, {"s.stream", header}};
  for (int i = 1; i <= kExamples; ++i) {
    in["s.stream"] += "e" + std::to_string(i) + ",b\n";
    for (int m = 0; m < 3; ++m) {
      int label = i % 3 == 0 ? (m == 0 ? 0 : 1) : i % 2;
      in["p-" + std::to_string(m) + ".boot.predict"] +=
          std::to_string(i) + " " + std::to_string(label) + "\n";
    }
  }
  const std::vector<std::string> arguments = {"3", "p", "s"};
  const std::map<std::string, std::string> env = {{"ALKIT_SEED", "7"}};

  std::mt19937 kill_points(20261222);
  for (const std::string program : {"duoquery", "polyquery"}) {
    const std::string script = program == "duoquery" ? "duoretrain" : "polyretrain";
    in[script] = "#!/bin/sh\nsleep 0.01\n";
    const std::set<std::string> executable = {script};

    const WholeRun whole = run_whole(program, arguments, in, executable, env);
    ASSERT_EQ(lines_in(whole.log), 10u);

    int killed = 0;
    for (int k = 0; k < kKills; ++k) {
      const std::chrono::microseconds kill_after(
          std::uniform_int_distribution<int>(1000, 150000)(kill_points));
      SCOPED_TRACE(program + " killed after " + std::to_string(kill_after.count()) + " us");
      const KilledRun cut = kill_within(program, arguments, in, executable, env, whole, kill_after);
      killed += cut.killed;
      EXPECT_TRUE(whole_line_prefix(cut.im, whole.im)) << cut.im;
      EXPECT_TRUE(whole_line_prefix(cut.log, whole.log)) << cut.log;
      // Each example is appended before its retrain point is logged.
      if (!cut.log.empty()) {
        size_t last = cut.log.rfind('\n', cut.log.size() - 2);
        std::string last_line = cut.log.substr(last == std::string::npos ? 0 : last + 1);
        size_t logged_queries = std::stoul(last_line);
        EXPECT_GE(lines_in(cut.im), lines_in(bootstrap) + logged_queries) << cut.log;
      }
    }
    // The kill points reach into the runs, not only past their end.
    EXPECT_GT(killed, kKills / 2) << program;
    in.erase(script);
  }
}

// No retrain script, so that the run is its appends: lines of 8 KB and some of 200 KB, which the
// kernel may stop writing at a page boundary when the kill comes.
TEST(Interruption, KilledDuringAppendsLeavesAPrefixOfTheWholeRun) {
  constexpr int kExamples = 1500;
  constexpr int kKills = 12;
  const std::string header = "@relation r\n@attribute class {a,b}\n@data\n";
  Files in = {{"s.bootstrap", header + "b1,a, 1\n"}, {"s.stream", header}};
  for (int i = 1; i <= kExamples; ++i) {
    in["s.stream"] +=
        std::to_string(i) + "," + std::string(i % 50 == 0 ? 200000 : 8000, 'v') + ",b\n";
    // The committee always disagrees: every example is appended.
    in["p-0.boot.predict"] += std::to_string(i) + " 0\n";
    in["p-1.boot.predict"] += std::to_string(i) + " 1\n";
  }
  const std::vector<std::string> arguments = {"2", "p", "s"};
  const std::map<std::string, std::string> env = {{"ALKIT_SEED", "7"}};

  std::mt19937 kill_points(20261223);
  for (const std::string program : {"duoquery", "polyquery"}) {
    const WholeRun whole = run_whole(program, arguments, in, {}, env);

    int killed = 0;
    for (int k = 0; k < kKills; ++k) {
      const std::chrono::microseconds kill_after(std::uniform_int_distribution<long>(
          whole.took.count() / 20, whole.took.count() * 3 / 5)(kill_points));
      SCOPED_TRACE(program + " killed after " + std::to_string(kill_after.count()) + " us");
      const KilledRun cut = kill_within(program, arguments, in, {}, env, whole, kill_after);
      killed += cut.killed;
      EXPECT_EQ(whole.im.compare(0, cut.im.size(), cut.im), 0)
          << "s.im is no prefix of the whole run's";
      EXPECT_TRUE(whole_line_prefix(cut.log, whole.log)) << cut.log;
    }
    EXPECT_GT(killed, kKills / 2) << program;
  }
}

}  // namespace
}  // namespace alkit
