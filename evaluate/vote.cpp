#include "vote.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "error.hpp"
#include "output.hpp"
#include "program.hpp"
#include "rules.hpp"

namespace alkit {

namespace {

// Threads parsing a committee's files ahead of the vote when the run may use more than its own.
constexpr int32_t kParseThreads = 8;

const ProgramInfo kMajority = {
    "duovote", "directory-with-predictions #runs Q",
    "Scores a committee of #runs classifiers whose predictions (labels 0 and 1) are in\n"
    "<directory>/binary-<i>.predict: the majority label of each example, a tie settled by one\n"
    "draw, is compared with its true label. Prints \"Q examples errors error-rate-in-percent\".\n",
    Randomness::seeded};

const ProgramInfo kPlurality = {
    "polyvote", "directory-with-predictions #runs Q",
    "Scores a committee of #runs classifiers whose predictions (labels 0 .. 4999) are in\n"
    "<directory>/binary-<i>.predict: the plurality label of each example, ties settled by\n"
    "draws, is compared with its true label. Prints \"Q examples errors error-rate-in-percent\"\n"
    "on standard output and again on standard error.\n",
    Randomness::seeded};

}  // namespace

Ballot::Ballot(Vote rule, int32_t members) : rule_(rule), members_(members) {
  if (rule_ == Vote::plurality) {
    counts_.assign(kPluralityLabels, 0);
    voted_.reserve(static_cast<size_t>(std::min(members, kPluralityLabels)));
  }
}

namespace {

// Calls f with the rule as a compile-time constant.
template <class F>
decltype(auto) with_rule(Vote rule, F&& f) {
  switch (rule) {
    case Vote::majority:
      return f(std::integral_constant<Vote, Vote::majority>{});
    case Vote::plurality:
      return f(std::integral_constant<Vote, Vote::plurality>{});
    case Vote::single:
      break;
  }
  return f(std::integral_constant<Vote, Vote::single>{});
}

}  // namespace

std::string Ballot::label_range() const {
  return rule_ == Vote::majority ? "0 .. 1" : "0 .. " + decimal(kPluralityLabels - 1);
}

// The labels are walked in ascending order from 0 with the best count starting at that of label
// 0, and every label whose count equals the running best draws once and takes over when the draw
// exceeds one half. Only the labels with votes need looking at: every label without votes
// before the first voted one ties the best count of 0 and draws, though the first voted label
// then beats them all; labels without votes after it never tie. Label 0 with votes ties its own
// count and draws like any tie.
int32_t Ballot::choose_plurality(Rng& rng) {
  std::sort(voted_.begin(), voted_.end());
  for (int32_t label = 0; label < voted_.front(); ++label) rng.next();
  int32_t best = 0;
  int64_t best_count = counts_[0];
  for (int32_t label : voted_) {
    int64_t count = counts_[static_cast<size_t>(label)];
    if (count > best_count) {
      best = label;
      best_count = count;
    } else if (count == best_count && rng.draw_double() > 0.5) {
      best = label;
    }
    counts_[static_cast<size_t>(label)] = 0;
  }
  voted_.clear();
  return best;
}

namespace {

// A member of a committee held by value or, for a file that cannot move, by pointer.
PredictionFile& member(PredictionFile& file) {
  return file;
}
AheadPredictionFile& member(const std::unique_ptr<AheadPredictionFile>& file) {
  return *file;
}

template <Vote R, class Files>
Score evaluate_as(Files& files, Rng* rng) {
  Ballot ballot(R, static_cast<int32_t>(files.size()));
  Score score;
  Prediction record;
  auto count_vote = [&](auto& file) {
    if (!ballot.accepts<R>(record.label)) [[unlikely]] {
      file.fail("predicted label " + decimal(record.label) + " outside " + ballot.label_range(),
                kError);
    }
    ballot.add<R>(record.label);
  };
  auto* const first = files.data();
  auto* const last = first + files.size();
  while (member(*first).next(record)) {
    count_vote(member(*first));
    for (auto* file = first + 1; file != last; ++file) {
      if (!member(*file).next(record)) [[unlikely]] {
        throw Error("Error reading file " + decimal(static_cast<int64_t>(file - first)) + "\n",
                    kError);
      }
      count_vote(member(*file));
    }
    if (ballot.choose<R>(rng) != record.truth) ++score.errors;
    ++score.examples;
  }
  for (size_t i = 1; i < files.size(); ++i) {
    if (member(files[i]).has_more()) {
      member(files[i]).fail("more predictions than " + member(files[0]).path() + " has", kError);
    }
  }
  return score;
}

}  // namespace

Score evaluate(std::vector<PredictionFile>& files, Vote rule, Rng* rng) {
  return with_rule(rule, [&](auto r) { return evaluate_as<r>(files, rng); });
}

Score evaluate(std::vector<std::unique_ptr<AheadPredictionFile>>& files, Vote rule, Rng* rng) {
  return with_rule(rule, [&](auto r) { return evaluate_as<r>(files, rng); });
}

std::string summary_line(int32_t q, const Score& score) {
  double rate =
      static_cast<double>(score.errors * 100) * (1.0 / static_cast<double>(score.examples));
  char text[128];
  // 0 times the reciprocal of 0 examples is the NaN that the C library prints as "-nan" on the
  // usual platforms; the text is fixed here so that it does not depend on the NaN's sign bit.
  if (std::isnan(rate)) {
    std::snprintf(text, sizeof text, "%" PRId32 " %" PRId64 " %" PRId64 " -nan\n", q,
                  score.examples, score.errors);
  } else {
    std::snprintf(text, sizeof text, "%" PRId32 " %" PRId64 " %" PRId64 " %2.3f\n", q,
                  score.examples, score.errors, rate);
  }
  return text;
}

void print_summary(const std::string& line, bool also_on_standard_error) {
  OutFile out = OutFile::standard_output();
  out.write(line);
  out.close();
  if (also_on_standard_error) {
    OutFile err = OutFile::standard_error();
    err.write(line);
    err.close();
  }
}

namespace {

struct VoteArguments {
  std::string directory;  // one trailing '/' already removed
  int32_t runs;           // R, at least 1
  int32_t q;
};

// Reads the directory, R and Q; throws the usage Error when fewer than three arguments are given
// or R is below 1, and Error for an empty directory.
VoteArguments parse_vote_arguments(int argc, char** argv, const ProgramInfo& info) {
  if (argc < 4) throw_usage(argv[0], info, kError);
  VoteArguments arguments{directory_argument(argv[1]), atoi_compatible(argv[2]),
                          atoi_compatible(argv[3])};
  if (arguments.runs < 1) throw_usage(argv[0], info, kError);
  return arguments;
}

// Opens <directory>/binary-0.predict .. binary-(R-1).predict.
std::vector<PredictionFile> open_committee(const VoteArguments& arguments) {
  raise_open_file_limit();
  const size_t buffer = prediction_buffer_size(static_cast<size_t>(arguments.runs));
  std::vector<PredictionFile> files;
  for (int32_t i = 0; i < arguments.runs; ++i) {
    files.emplace_back(arguments.directory + "/binary-" + decimal(i) + ".predict",
                       PredictionFields::evaluator_checked, kEvaluatorErrors, buffer);
  }
  return files;
}

// The files handed to ahead's threads, which parse them from now on.
std::vector<std::unique_ptr<AheadPredictionFile>> parse_ahead(std::vector<PredictionFile>& files,
                                                              ParseAhead& ahead) {
  const size_t batch = prediction_batch_size(files.size());
  std::vector<std::unique_ptr<AheadPredictionFile>> parsed;
  parsed.reserve(files.size());
  for (PredictionFile& file : files) {
    parsed.push_back(std::make_unique<AheadPredictionFile>(std::move(file), ahead, batch));
  }
  return parsed;
}

}  // namespace

int vote_program(int argc, char** argv, Vote rule) {
  const ProgramInfo& info = rule == Vote::majority ? kMajority : kPlurality;
  return run_program(info, argc, argv, [&](const Startup& startup) {
    const VoteArguments arguments = parse_vote_arguments(startup.argc, startup.argv, info);
    // Declared before the files, which it must outlive (its destructor asserts it).
    ParseAhead ahead(std::min({arguments.runs, kParseThreads, startup.threads - 1}));
    std::vector<PredictionFile> files = open_committee(arguments);
    Score score;
    if (ahead.running()) {
      std::vector<std::unique_ptr<AheadPredictionFile>> parsed = parse_ahead(files, ahead);
      score = evaluate(parsed, rule, startup.rng);
    } else {
      score = evaluate(files, rule, startup.rng);
    }
    print_summary(summary_line(arguments.q, score), rule == Vote::plurality);
  });
}

}  // namespace alkit
