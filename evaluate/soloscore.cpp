#include "soloscore.hpp"

#include <vector>

#include "error.hpp"
#include "program.hpp"
#include "rules.hpp"
#include "vote.hpp"

namespace alkit {

namespace {

const ProgramInfo kSingle = {
    "soloscore", "passive-predictions Q",
    "Scores one classifier from its prediction file: every line whose predicted label differs\n"
    "from its true label is an error. Prints \"Q lines errors error-rate-in-percent\".\n"};

}  // namespace

int soloscore_program(int argc, char** argv) {
  return guarded([&] {
    start_program();
    if (answer_info_option(argc, argv, kSingle)) return kSuccess;
    // Read for its check alone: one file is read on one thread.
    thread_budget();
    if (argc < 3) throw_usage(argv[0], kSingle, kError);
    const int32_t q = atoi_compatible(argv[2]);
    std::vector<PredictionFile> files;
    files.emplace_back(argv[1], PredictionFields::evaluator_checked, kEvaluatorErrors,
                       prediction_buffer_size(1));
    Score score = evaluate(files, Vote::single, nullptr);
    print_summary(summary_line(q, score), false);
    return kSuccess;
  });
}

}  // namespace alkit
