/*
 * Scores one prediction file as a committee of a single member, then prints one summary line, in
 * which Q is merely echoed.
 */
#include "soloscore.hpp"

#include <vector>

#include "program.hpp"
#include "rules.hpp"
#include "vote.hpp"

namespace alkit {

namespace {

const ProgramInfo kSingle = {
    "soloscore", "passive-predictions Q",
    "Scores one classifier from its prediction file: every line whose predicted label differs\n"
    "from its true label is an error. Prints \"Q lines errors error-rate-in-percent\".\n",
    Randomness::none};

}  // namespace

int soloscore_program(int argc, char** argv) {
  // startup.threads is not used: one file is read on one thread.
  return run_program(kSingle, argc, argv, [](const Startup& startup) {
    if (startup.argc < 3) throw_usage(startup.argv[0], kSingle, kError);
    const int32_t q = atoi_compatible(startup.argv[2]);
    std::vector<PredictionFile> files;
    files.emplace_back(startup.argv[1], PredictionFields::evaluator_checked, kEvaluatorErrors,
                       prediction_buffer_size(1));
    // The generator may be null because a single member's label is taken as it is, without a draw.
    Score score = evaluate(files, Vote::single, nullptr);
    // With Q 7, 200 lines and 3 errors this prints "7 200 3 1.500", on standard output only.
    print_summary(summary_line(q, score), false);
  });
}

}  // namespace alkit
