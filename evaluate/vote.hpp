// Error counts of a committee vote (duovote, polyvote) or of a single classifier (soloscore).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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

  // Whether the rule takes label as a predicted label.
  bool accepts(int32_t label) const;
  // Description of the labels accepts() takes, for messages: "0 .. 1".
  std::string label_range() const;

  // Counts one member's label, which accepts() must take.
  void add(int32_t label);
  // The committee label of the votes counted since the last choice; clears them. Draws from rng
  // only on ties (never for Vote::single, where rng may be null).
  int32_t choose(Rng* rng);

  // The same for a ballot of rule R known when compiling, so that a loop over many examples
  // holds no branch on the rule.
  template <Vote R>
  bool accepts_as(int32_t label) const;
  template <Vote R>
  void add_as(int32_t label);
  template <Vote R>
  int32_t choose_as(Rng* rng);

 private:
  int32_t choose_plurality(Rng& rng);

  Vote rule_;
  int64_t members_;
  int64_t sum_ = 0;              // majority: the number of members voting 1
  int32_t label_ = 0;            // single: the member's label
  std::vector<int64_t> counts_;  // plurality: votes per label
  std::vector<int32_t> voted_;   // plurality: the labels with votes, in the order first seen
};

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
