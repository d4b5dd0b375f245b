// The system's fixed rules, each written once: exit statuses, carve's committee, the query loop's
// probabilities, weights and retrain cadence, and the labels of a plurality vote.
#pragma once

#include <cstdint>

namespace alkit {

// Exit statuses by kind.
constexpr int kSuccess = 0;
// Usage errors of costing, the learners and the evaluators; inputs that cannot be mapped; lost
// writes; bad environment settings; every failure of costing and the evaluators.
constexpr int kError = 1;
// Usage errors of carve and unweigh; files that carve, unweigh and the learners cannot open; a
// second run on the same outputs; an output that is an input; every other failure of the
// learners.
constexpr int kFailure = 255;

// carve makes one bootstrap resample per committee member, and a bootstrap-set example enters
// each resample with this probability (compared with single-precision draws).
constexpr int32_t kCommitteeSize = 10;
constexpr float kResampleInclusion = 0.66f;

// The query loop queries an example on which the committee disagrees with probability 1, any
// other with probability 0.1 (compared with single-precision draws).
constexpr float kQueryOnDisagreement = 1.0f;
constexpr float kQueryOnAgreement = 0.1f;

// A queried example's weight is the inverse of its query probability, scaled so that no weight
// exceeds 1: w = 0.1 / p, so 0.1 on a disagreement and 1 on an agreement.
constexpr float query_weight(float probability) {
  return kQueryOnAgreement / probability;
}

// The learners run their retrain script after examples 1, 11, 21, ... of the stream set.
constexpr int64_t kRetrainCadence = 10;
constexpr bool is_retrain_point(int64_t seen) {
  return (seen - 1) % kRetrainCadence == 0;
}

// A plurality vote (polyvote) takes the labels 0 .. kPluralityLabels - 1.
constexpr int32_t kPluralityLabels = 5000;

}  // namespace alkit
