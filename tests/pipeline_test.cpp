/*
 * Runs carve on a 40-example dataset in a temporary directory, writes the prediction files a
 * learner would supply, then runs duoquery and polyquery there and compares their output, files
 * and retrain calls with a replay of the query loop. The order matters: the predictions are
 * derived from the resamples carve wrote, and the replay uses the same labels as those files. Both
 * loops run in one directory, so the second meets what the first left.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"
#include "query_model.hpp"

namespace alkit {
namespace {

using test::Files;

const std::string kHeader = "@relation toy\n@attribute x real\n@attribute class {a,b}\n@data\n";

// Every third value from 0 is labelled b, which makes 14 b and 26 a. The leading % line is not in
// kHeader, so examples() also requires carve to have dropped it.
std::string dataset() {
  std::string text = "% a small two-class dataset\n" + kHeader;
  for (int i = 0; i < 40; ++i) text += std::to_string(i) + (i % 3 == 0 ? ",b\n" : ",a\n");
  return text;
}

// The data lines of a file written by carve: everything after its header.
std::vector<std::string> examples(const std::string& file) {
  EXPECT_TRUE(file.starts_with(kHeader));
  std::vector<std::string> lines;
  size_t start = kHeader.size();
  // A last piece without a line feed is left out. A file shorter than the header yields no lines,
  // as find then returns npos.
  for (size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(file.substr(start, end - start));
  }
  return lines;
}

int label_of(const std::string& example) {
  return example.ends_with(",b") ? 1 : 0;
}

// Appends one line per call, such as "./duoretrain . 11", so the log keeps the order of the calls.
const char* const kRetrain = "#!/bin/sh\necho \"$0 $*\" >> retrain.log\n";

// The outside learner's stand-in: classifier i predicts for the j-th stream example the label of
// its resample's example j modulo the resample's size (0 for an empty resample), so that the
// committee disagrees on some examples and agrees on others.
std::vector<std::vector<int>> learn(const test::TempDir& dir, size_t stream_size) {
  std::vector<std::vector<int>> labels(10);
  Files predictions;
  for (int i = 0; i < 10; ++i) {
    std::string name = "bootstrap/toy-" + std::to_string(i) + ".boot";
    std::vector<std::string> resample = examples(test::read_file(dir.path() + "/" + name));
    std::string& file = predictions[name + ".predict"];
    for (size_t j = 0; j < stream_size; ++j) {
      // A resample labelled a, b, a gives 0, 1, 0, 0, 1, 0 and so on. The empty check also keeps
      // the modulo from dividing by zero.
      int label = resample.empty() ? 0 : label_of(resample[j % resample.size()]);
      labels[i].push_back(label);
      file += std::to_string(j + 1) + " " + std::to_string(label) + "\n";
    }
  }
  dir.write(predictions);
  return labels;
}

struct Expected {
  std::string im, queries, err, out;
  int64_t queried = 0;
};

// The query loop replayed over the stream: the committee disagrees where it is not unanimous.
Expected replay(const std::string& bootstrap_set, const std::vector<std::string>& stream,
                const std::vector<std::vector<int>>& labels, uint32_t seed,
                const std::string& script) {
  std::vector<bool> disagreements;
  for (size_t j = 0; j < stream.size(); ++j) {
    bool disagree = false;
    for (const std::vector<int>& member : labels) disagree = disagree || member[j] != labels[0][j];
    disagreements.push_back(disagree);
  }
  // The seed must equal the ALKIT_SEED the program runs with, or the two would not be comparable.
  const test::QueryModel m = test::replay_queries(stream, disagreements, seed);
  return {
      bootstrap_set + m.appended, m.log, test::before_scripts(m, script, "."),
      "Queried " + std::to_string(m.queried) + " out of " + std::to_string(stream.size()) + "\n",
      m.queried};
}

TEST(Pipeline, CarveThenTheLearnerThenTheQueryLoops) {
  test::TempDir dir;
  dir.write({{"toy.arff", dataset()}, {"duoretrain", kRetrain}, {"polyretrain", kRetrain}},
            {"duoretrain", "polyretrain"});
  test::RunResult carved =
      test::run("carve", {"0.25", "toy.arff"}, dir.path(), {{"ALKIT_SEED", "5"}});
  ASSERT_EQ(carved.status, 0) << carved.err;
  std::string bootstrap_set = test::read_file(dir.path() + "/toy.bootstrap");
  std::vector<std::string> stream = examples(test::read_file(dir.path() + "/toy.stream"));
  size_t k = examples(bootstrap_set).size();
  EXPECT_EQ(carved.out,
            "Examples in the bootstrap set " + std::to_string(k) + ", total 40, classifiers 10\n");
  ASSERT_EQ(k + stream.size(), 40u);

  std::vector<std::vector<int>> labels = learn(dir, stream.size());
  size_t disagreements = 0;
  for (size_t j = 0; j < stream.size(); ++j) {
    for (const std::vector<int>& member : labels) {
      if (member[j] != labels[0][j]) {
        ++disagreements;
        break;
      }
    }
  }
  ASSERT_GT(disagreements, 0u) << "the committee should disagree somewhere";
  ASSERT_LT(disagreements, stream.size()) << "and agree somewhere";

  // Kept across both programs because their scripts append to one retrain.log: after polyquery it
  // must hold duoquery's calls, then its own.
  std::string calls;
  for (const char* program : {"duoquery", "polyquery"}) {
    SCOPED_TRACE(program);
    std::string script = program == std::string("duoquery") ? "./duoretrain" : "./polyretrain";
    Expected e = replay(bootstrap_set, stream, labels, 9, script);
    test::RunResult r =
        test::run(program, {"10", "bootstrap/toy", "toy"}, dir.path(), {{"ALKIT_SEED", "9"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, e.out);
    EXPECT_EQ(r.err, e.err);
    Files left = dir.read();
    // The expected text is the bootstrap set plus this run's appends alone, so anything kept from
    // the previous loop would fail here.
    EXPECT_EQ(left["toy.im"], e.im);
    EXPECT_EQ(left["toy.queries.dat"], e.queries);
    // A stream of 25 examples gives calls with 1, 11 and 21.
    for (size_t seen = 1; seen <= stream.size(); seen += 10) {
      calls += script + " . " + std::to_string(seen) + "\n";
    }
    // Only duoretrain gets a closing call, which carries the number of examples queried, not seen.
    if (script == "./duoretrain") {
      calls += script + " . " + std::to_string(e.queried) + "\n";
    }
    EXPECT_EQ(left["retrain.log"], calls);
    // carve's 13 outputs, the 10 prediction files, the input, the scripts and their log, and
    // the loop's two outputs.
    EXPECT_EQ(left.size(), 13u + 10u + 1u + 3u + 2u);
  }
}

}  // namespace
}  // namespace alkit
