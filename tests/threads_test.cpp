// ALKIT_THREADS: a run on several threads leaves exactly what the same run leaves on one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"
#include "random.hpp"

namespace alkit {
namespace {

// A dataset larger than the output buffers and than the slices of the NUL search (about 20 MB),
// and its weighted form with the two weights the learners write.
struct Data {
  std::string arff;
  std::string weighted;
};

const Data& data() {
  static const Data d = [] {
    Data made;
    const std::string header =
        "% generated\n@relation r\n@attribute a numeric\n@attribute b numeric\n"
        "@attribute class {c0,c1,c2,c3,c4}\n@data\n";
    made.arff = made.weighted = header;
    Rng rng(5);
    for (int i = 0; i < 240000; ++i) {
      std::string line = std::to_string(rng.next()) + "," + std::to_string(rng.next() % 1000) +
                         "," + std::string(40 + rng.next() % 40, 'v') + ",c" +
                         std::to_string(rng.next() % 5);
      made.arff += line + "\n";
      made.weighted += line + (rng.next() % 3 == 0 ? ", 0.100000\n" : ", 1.000000\n");
    }
    return made;
  }();
  return d;
}

// Prediction files of a committee: labels below `labels`, one line per example; file `bad`, if
// any, has a malformed line at line 70001 and file `longer` one prediction too many.
test::Files committee(int members, int labels, int bad = -1, int longer = -1) {
  test::Files files;
  Rng rng(9);
  for (int m = 0; m < members; ++m) {
    std::string text;
    for (int i = 0; i < 100000; ++i) {
      if (m == bad && i == 70000) {
        text += "70000 oops\n";
        continue;
      }
      text += std::to_string(i) + " " + std::to_string(rng.next() % labels) + " 0.5 " +
              std::to_string(rng.next() % labels) + "\n";
    }
    if (m == longer) text += "100000 1 0.5 1\n";
    files["p/binary-" + std::to_string(m) + ".predict"] = text;
  }
  return files;
}

struct Outcome {
  test::RunResult result;
  test::Files files;
};

Outcome run_with(const std::string& program, const std::vector<std::string>& arguments,
                 const test::Files& inputs, const char* threads) {
  test::TempDir dir;
  dir.write(inputs);
  std::map<std::string, std::string> env = {{"ALKIT_SEED", "3"}};
  if (threads != nullptr) env["ALKIT_THREADS"] = threads;
  Outcome run{test::run(program, arguments, dir.path(), env), dir.read()};
  return run;
}

TEST(Threads, RunsLeaveWhatASingleThreadLeaves) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    test::Files inputs;
    int status = 0;  // of both runs
  };
  const Data& d = data();
  std::string malformed = d.weighted;
  malformed.insert(malformed.size() - 1000, "no weight here\n");
  const std::vector<Case> cases = {
      {"carve", {"0.1", "data.arff"}, {{"data.arff", d.arff}, {"bootstrap/", ""}}},
      {"carve", {"0.5", "data.arff"}, {{"data.arff", d.arff}, {"bootstrap/", ""}}},
      {"unweigh", {"data.im"}, {{"data.im", d.weighted}}},
      {"costing", {"data.im", "out", "10"}, {{"data.im", d.weighted}, {"out/", ""}}},
      {"costing", {"data.im", "out", "3"}, {{"data.im", malformed}, {"out/", ""}}, 1},
      {"duovote", {"p", "10", "7"}, committee(10, 2)},
      {"duovote", {"p", "10", "7"}, committee(10, 2, 6), 1},
      {"duovote", {"p", "4", "7"}, committee(4, 2, -1, 3), 1},
      {"polyvote", {"p", "9", "7"}, committee(9, 5)},
      {"polyvote", {"p", "9", "7"}, committee(9, 5, 0), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.arguments[0] + " " + c.arguments.back());
    const Outcome one = run_with(c.program, c.arguments, c.inputs, nullptr);
    EXPECT_EQ(one.result.status, c.status) << one.result.err;
    for (const char* threads : {"2", "8"}) {
      SCOPED_TRACE(std::string("ALKIT_THREADS=") + threads);
      const Outcome many = run_with(c.program, c.arguments, c.inputs, threads);
      EXPECT_EQ(many.result.status, one.result.status);
      EXPECT_EQ(many.result.out, one.result.out);
      EXPECT_EQ(many.result.err, one.result.err);
      EXPECT_TRUE(many.files == one.files) << "the files left differ";
    }
  }
}

// text cut after its last whole line within the first size bytes.
std::string first_lines(const std::string& text, size_t size) {
  return text.substr(0, text.rfind('\n', size) + 1);
}

// With ALKIT_THREADS=8 and each output on a full device in turn, the run fails as a single
// thread does, and every other output holds a prefix of what a single thread writes there, its
// header at least.
TEST(Threads, FailingOutputLeavesTheOthersPrefixesOfTheirBytes) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    test::Files inputs;
    std::vector<std::string> outputs;
    size_t header;  // bytes every output starts with
  };
  const Data& d = data();
  const std::string arff = first_lines(d.arff, size_t{4} << 20);
  const std::string weighted = first_lines(d.weighted, size_t{4} << 20);
  const size_t header = arff.find("@data\n") + 6;
  Case carve{"carve", {"0.5", "data.arff"}, {{"data.arff", arff}, {"bootstrap/", ""}}, {}, header};
  for (int i = 0; i < 10; ++i)
    carve.outputs.push_back("bootstrap/data-" + std::to_string(i) + ".boot");
  for (const char* suffix : {".stream", ".bootstrap", ".passive"})
    carve.outputs.push_back(std::string("data") + suffix);
  Case costing{
      "costing", {"data.im", "out", "10"}, {{"data.im", weighted}, {"out/", ""}}, {}, header};
  for (int i = 0; i < 10; ++i) costing.outputs.push_back("out/binary-" + std::to_string(i));

  for (const Case& c : {carve, costing}) {
    const Outcome one = run_with(c.program, c.arguments, c.inputs, nullptr);
    ASSERT_EQ(one.result.status, 0) << one.result.err;
    for (const std::string& full : c.outputs) {
      SCOPED_TRACE(c.program + " with " + full + " on a full device");
      test::TempDir dir;
      dir.write(c.inputs);
      dir.link(full, "/dev/full");
      const test::RunResult many = test::run(c.program, c.arguments, dir.path(),
                                             {{"ALKIT_SEED", "3"}, {"ALKIT_THREADS", "8"}});
      EXPECT_EQ(many.status, 1);
      EXPECT_EQ(many.out, "");
      EXPECT_EQ(many.err, "Write error on " + full + ": No space left on device\n");
      const test::Files left = dir.read();
      for (const std::string& output : c.outputs) {
        if (output == full) continue;
        const std::string& part = left.at(output);
        const std::string& whole = one.files.at(output);
        EXPECT_TRUE(part.size() >= c.header && whole.compare(0, part.size(), part) == 0)
            << output << " is no prefix of its single-thread bytes";
      }
    }
  }
}

TEST(Threads, RejectsValuesThatAreNoThreadCount) {
  test::TempDir dir;
  for (const char* program : {"carve", "unweigh", "costing", "duovote", "polyvote", "duoquery",
                              "polyquery", "soloscore"}) {
    for (const char* bad : {"", "0", "-1", "257", "4x", " 2"}) {
      SCOPED_TRACE(std::string(program) + " " + bad);
      test::RunResult r =
          test::run(program, {"0.1", "in.arff", "9"}, dir.path(), {{"ALKIT_THREADS", bad}});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string("ALKIT_THREADS must be a decimal number from 1 to 256, not \"") +
                           bad + "\"\n");
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(dir.read().empty()) << "a refused run created files";
    }
  }
}

}  // namespace
}  // namespace alkit
