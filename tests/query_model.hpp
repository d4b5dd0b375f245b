// The learners' query loop restated once for every test that predicts a learner's outputs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "random.hpp"

namespace alkit::test {

// What the loop makes of the first examples of a stream.
struct QueryModel {
  std::string appended;           // the lines appended to the training set, weights included
  std::string log;                // the query log
  std::vector<int64_t> retrains;  // the examples seen at each run of the retrain script, in order
  int64_t queried = 0;
  int64_t seen = 0;
};

// The loop over the first `done` examples (all of them when done is larger), the generator
// seeded with seed: an example on which the committee disagrees is queried with probability 1
// and written with the weight 0.1, any other with probability 0.1 and the weight 1, on one
// single-precision draw each; after examples 1, 11, 21, ... the script runs and the log gets
// "queried seen".
inline QueryModel replay_queries(const std::vector<std::string>& examples,
                                 const std::vector<bool>& disagreements, uint32_t seed,
                                 size_t done = SIZE_MAX) {
  Rng rng(seed);
  QueryModel m;
  for (size_t k = 0; k < std::min(done, examples.size()); ++k) {
    ++m.seen;
    const bool disagree = disagreements[k];
    if ((disagree ? 1.0f : 0.1f) >= rng.draw_float()) {
      ++m.queried;
      m.appended += examples[k] + (disagree ? ", 0.100000\n" : ", 1.000000\n");
    }
    if (m.seen % 10 == 1) {
      m.retrains.push_back(m.seen);
      m.log += std::to_string(m.queried) + " " + std::to_string(m.seen) + "\n";
    }
  }
  return m;
}

// The "Before script" text written before the retrain script runs after `seen` examples.
inline std::string before_script(const std::string& script, const std::string& directory,
                                 int64_t seen) {
  return "Before script\n" + script + " " + directory + " " + std::to_string(seen) + "\n";
}

// Those texts for every run of the script that m makes.
inline std::string before_scripts(const QueryModel& m, const std::string& script,
                                  const std::string& directory) {
  std::string text;
  for (int64_t seen : m.retrains) text += before_script(script, directory, seen);
  return text;
}

}  // namespace alkit::test
