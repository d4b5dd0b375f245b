// Error counts of a committee vote (duovote, polyvote) or of a single classifier (soloscore).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "predict.hpp"
#include "random.hpp"
#include "rules.hpp"

namespace alkit {

// How the members' predicted labels become the one label compared with the true label.
enum class Vote {
  majority,   // labels 0 and 1; an exact tie is settled by one draw
  plurality,  // labels 0 .. 4999 in ascending order, every tie with the running best drawn
  single,     // one member whose label is taken as it is, any integer
};

// The votes of one example.
class Ballot {
 public:
  // members: the committee size, at least 1.
  Ballot(Vote rule, int32_t members);

  // R is the rule the ballot was made with, known when compiling, so that a loop over many
  // examples holds no branch on the rule.

  // Whether the rule takes label as a predicted label.
  template <Vote R>
  bool accepts(int32_t label) const;
  // Description of the labels accepts() takes, for messages: "0 .. 1".
  std::string label_range() const;

  // Counts one member's label, which accepts() must take.
  template <Vote R>
  void add(int32_t label);
  // The committee label of the votes counted since the last choice; clears them. Draws from rng
  // only on ties (never for Vote::single, where rng may be null).
  template <Vote R>
  int32_t choose(Rng* rng);

 private:
  int32_t choose_plurality(Rng& rng);

  Vote rule_;
  int64_t members_;
  int64_t sum_ = 0;              // majority: the number of members voting 1
  int32_t label_ = 0;            // single: the member's label
  std::vector<int64_t> counts_;  // plurality: votes per label
  std::vector<int32_t> voted_;   // plurality: the labels with votes, in the order first seen
};

template <Vote R>
inline bool Ballot::accepts(int32_t label) const {
  if constexpr (R == Vote::majority) return label == 0 || label == 1;
  if constexpr (R == Vote::plurality) return label >= 0 && label < kPluralityLabels;
  return true;
}

template <Vote R>
inline void Ballot::add(int32_t label) {
  if constexpr (R == Vote::majority) {
    sum_ += label;
  } else if constexpr (R == Vote::plurality) {
    if (counts_[static_cast<size_t>(label)]++ == 0) voted_.push_back(label);
  } else {
    label_ = label;
  }
}

template <Vote R>
inline int32_t Ballot::choose(Rng* rng) {
  if constexpr (R == Vote::majority) {
    int64_t twice = 2 * std::exchange(sum_, 0);
    if (twice > members_) return 1;
    if (twice == members_) return rng->draw_double() > 0.5 ? 1 : 0;
    return 0;
  } else if constexpr (R == Vote::plurality) {
    return choose_plurality(*rng);
  } else {
    return label_;
  }
}

// How the evaluators report trouble with their prediction files.
inline const PredictionErrors kEvaluatorErrors{"Failed to open ", " for reading\n", kError, kError};

struct Score {
  int64_t examples = 0;
  int64_t errors = 0;
};

// Reads the files in step, one line of each per example, until file 0 ends, and counts the
// examples whose committee label differs from the true label of the last file read. Throws
// Error (status 1): "Error reading file <i>\n" when file i runs short; a message naming the file
// for a malformed line, a label the rule does not take, or lines left in a file after file 0 ends.
Score evaluate(std::vector<PredictionFile>& files, Vote rule, Rng* rng);
// The same for files parsed ahead.
Score evaluate(std::vector<std::unique_ptr<AheadPredictionFile>>& files, Vote rule, Rng* rng);

// "Q examples errors rate\n", the rate being errors in percent with three decimals, or "-nan"
// when there are no examples.
std::string summary_line(int32_t q, const Score& score);

// Writes the summary line on standard output, and on standard error too when asked; both checked.
void print_summary(const std::string& line, bool also_on_standard_error);

// The whole program of duovote (majority) and polyvote (plurality): returns its exit status.
int vote_program(int argc, char** argv, Vote rule);

}  // namespace alkit
