#include "query.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "error.hpp"
#include "program.hpp"
#include "rules.hpp"
#include "spawn.hpp"
#include "write.hpp"

namespace alkit {

namespace {

const ProgramInfo kTwoClass = {
    "duoquery", "T predictions file",
    "Walks the stream set <file>.stream with a committee of T classifiers whose predictions\n"
    "are in <predictions>-<i>.boot.predict (labels 0 and 1), queries each example with\n"
    "probability 1 where the committee disagrees and 0.1 where it agrees, and appends it to\n"
    "<file>.im, a copy of <file>.bootstrap, with the weight 0.1 or 1. After examples 1, 11,\n"
    "21, ... and once more at the end it runs ./duoretrain and logs to <file>.queries.dat.\n",
    Randomness::seeded};

const ProgramInfo kMultiClass = {
    "polyquery", "T predictions file",
    "Walks the stream set <file>.stream with a committee of T classifiers whose predictions\n"
    "are in <predictions>-<i>.boot.predict (labels 0 .. 2 x class values - 1), queries each\n"
    "example with probability 1 where the committee disagrees and 0.1 where it agrees, and\n"
    "appends it to <file>.im, a copy of <file>.bootstrap, with the weight 0.1 or 1. After\n"
    "examples 1, 11, 21, ... it runs ./polyretrain and logs to <file>.queries.dat.\n",
    Randomness::seeded};

const ProgramInfo& program_info(Committee committee) {
  return committee == Committee::two_class ? kTwoClass : kMultiClass;
}

std::vector<PredictionFile> open_predictions(const QueryArguments& arguments) {
  raise_open_file_limit();
  const PredictionErrors errors{"Can't open input file ", "\n", kFailure, kFailure};
  size_t files = arguments.committee_size > 0 ? static_cast<size_t>(arguments.committee_size) : 0;
  size_t buffer = prediction_buffer_size(files);
  std::vector<PredictionFile> predictions;
  for (size_t i = 0; i < files; ++i) {
    predictions.emplace_back(
        arguments.prediction_prefix + "-" + decimal(static_cast<int64_t>(i)) + ".boot.predict",
        PredictionFields::learner, errors, buffer);
  }
  return predictions;
}

Error copy_failed(const std::string& stem, int error) {
  return Error(
      "Can't copy " + stem + ".bootstrap to " + stem + ".im: " + std::strerror(error) + "\n",
      kFailure);
}

// Copies every byte that in gives to out, and ends the copy with a line end when its last byte
// is none, so that the first example appended does not join the last line copied (a bootstrap
// set cut short, or a FIFO whose writer stopped mid-line). Returns 0, or the errno of the
// failure; copied counts the bytes written.
int copy_lines(int in, int out, uint64_t& copied) {
  char buffer[1 << 16];
  char last = '\n';
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    if (int err = write_fully(out, buffer, static_cast<size_t>(n))) return err;
    copied += static_cast<uint64_t>(n);
    last = buffer[n - 1];
  }
  if (last == '\n' || last == '\r') return 0;
  if (int err = write_fully(out, "\n", 1)) return err;
  ++copied;
  return 0;
}

// The weight column of an appended line: ", %f\n" of the single-precision weight.
std::string weight_suffix(float weight) {
  char text[64];
  std::snprintf(text, sizeof text, ", %f\n", static_cast<double>(weight));
  return text;
}

}  // namespace

QueryArguments parse_query_arguments(int argc, char** argv, Committee committee) {
  if (argc < 4) throw_usage(argv[0], program_info(committee), kError);
  return {atoi_compatible(argv[1]), argv[2], argv[3]};
}

int64_t count_header_class_values(std::string_view text, const std::string& path) {
  Cursor cursor(text);
  std::string_view class_line;
  uint64_t class_line_number = 0;
  read_header(cursor, [&](std::string_view line, uint64_t line_number) {
    if (is_attribute_line(line)) {
      class_line = line;
      class_line_number = line_number;
    }
  });
  if (class_line_number == 0) throw Error(path + ": no attribute line in the header\n", kFailure);
  int64_t values = count_class_values(class_line);
  if (values == 0) {
    throw line_error(path, class_line_number, "the class attribute has no values", kFailure);
  }
  return values;
}

void QueryRun::Descriptor::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// A bootstrap set that cannot be opened, a directory included, is refused before any output is
// opened.
QueryRun::Descriptor QueryRun::open_bootstrap(const std::string& stem) {
  int fd = open_for_reading(stem + ".bootstrap");
  if (fd < 0) throw copy_failed(stem, errno);
  return Descriptor(fd);
}

// Opens <stem>.im and <stem>.queries.dat together (OutputSet), refusing either as a name of
// the other or of an input, locks <stem>.im, which keeps a second run off this stem, and only
// then empties both and copies <stem>.bootstrap into <stem>.im.
QueryRun::Outputs QueryRun::start_outputs(const std::string& stem) {
  const std::string to = stem + ".im";
  const std::string log = stem + ".queries.dat";
  std::vector<std::string> inputs = {stem + ".bootstrap", stream_.path()};
  for (const PredictionFile& file : predictions_) inputs.push_back(file.path());
  OutputSet outputs(inputs, kFailure);
  if (!outputs.open(to, O_APPEND)) throw copy_failed(stem, errno);
  if (!outputs.open(log)) {
    outputs.empty();
    throw Error("Can't open append file " + log + "\n", kFailure);
  }
  outputs.empty();
  uint64_t copied = 0;
  if (int err = copy_lines(bootstrap_.get(), outputs.fd(0), copied)) throw copy_failed(stem, err);
  bootstrap_.close();
  return {OutFile::adopt(outputs.release(0), to, OutFile::kDefaultBuffer, copied),
          OutFile::adopt(outputs.release(1), log)};
}

QueryRun::QueryRun(Committee committee, const QueryArguments& arguments)
    : committee_(committee),
      predictions_(open_predictions(arguments)),
      bootstrap_(open_bootstrap(arguments.stem)),
      stream_(map_input(arguments.stem + ".stream", kFailure)),
      highest_label_(committee == Committee::two_class
                         ? 1
                         : 2 * count_header_class_values(stream_.text(), stream_.path()) - 1),
      outputs_(start_outputs(arguments.stem)),
      script_(committee == Committee::two_class ? "./duoretrain" : "./polyretrain"),
      experiment_directory_(experiment_directory(arguments.stem)),
      disagreement_suffix_(weight_suffix(query_weight(kQueryOnDisagreement))),
      agreement_suffix_(weight_suffix(query_weight(kQueryOnAgreement))) {}

// Reads one prediction of every member. The committee disagrees when no label has all T votes;
// with labels checked to lie in range this is the same as the members' labels not all being
// equal, for two classes (label sum strictly between 0 and T) and for many.
bool QueryRun::committee_disagrees() {
  Prediction record;
  bool disagree = false;
  int32_t first = 0;
  for (size_t i = 0; i < predictions_.size(); ++i) {
    PredictionFile& file = predictions_[i];
    if (!file.next(record)) {
      throw Error("Can't read from prediction file " + decimal(static_cast<int64_t>(i)) + "\n",
                  kFailure);
    }
    if (record.label < 0 || record.label > highest_label_) {
      file.fail(
          "predicted label " + decimal(record.label) + " outside 0 .. " + decimal(highest_label_),
          kFailure);
    }
    if (i == 0) first = record.label;
    disagree = disagree || record.label != first;
  }
  return disagree;
}

bool QueryRun::retrain(int64_t count) {
  return run_and_wait(script_, {experiment_directory_, decimal(count)});
}

void QueryRun::check_outputs_in_place() const {
  for (const OutFile* output : {&outputs_.training_set, &outputs_.query_log}) {
    if (!output->is_intact()) {
      throw Error(output->name() + " was removed or replaced while the retrain script ran\n",
                  kFailure);
    }
  }
}

QuerySummary QueryRun::run(Rng& rng) {
  QuerySummary summary;
  Cursor cursor(stream_.text());
  std::string_view line;
  while (sgets(line, cursor)) {
    if (!is_data_line(line)) continue;
    ++summary.seen;
    bool disagree = committee_disagrees();
    float p = disagree ? kQueryOnDisagreement : kQueryOnAgreement;
    if (p >= rng.draw_float()) {
      ++summary.queried;
      // One write per line, so that a run killed at any point leaves only whole lines.
      outputs_.training_set.write_record(line, disagree ? disagreement_suffix_ : agreement_suffix_);
    }
    if (is_retrain_point(summary.seen)) {
      write_stderr("Before script\n" + script_ + " " + experiment_directory_ + " " +
                   decimal(summary.seen) + "\n");
      // Lines appended to a file that no longer has the name, or that another process has
      // written, would be lost to every reader or mixed with what it wrote.
      const bool ran = retrain(summary.seen);
      if (ran) check_outputs_in_place();
      // Two counts of at most 20 characters each, and the blank between them.
      char text[41];
      char* end = std::to_chars(text, text + 20, summary.queried).ptr;
      *end = ' ';
      end = std::to_chars(end + 1, end + 21, summary.seen).ptr;
      outputs_.query_log.write_record(std::string_view(text, static_cast<size_t>(end - text)),
                                      "\n");
      // A script that wrote the stream set anew (carve, say) leaves the mapping intact, showing
      // bytes that were never the stream the committee predicted.
      if (ran) stream_.check_unchanged();
    }
  }
  // Also a change after the last run of the script, before the end is taken for the end of the
  // stream set.
  stream_.check_unchanged();
  for (PredictionFile& file : predictions_) {
    if (file.has_more()) file.fail("more predictions than the stream set has examples", kFailure);
  }
  outputs_.training_set.close();
  outputs_.query_log.close();
  if (committee_ == Committee::two_class) retrain(summary.queried);
  return summary;
}

int query_program(int argc, char** argv, Committee committee) {
  // startup.threads is not used: the loop runs on one thread.
  return run_program(program_info(committee), argc, argv, [&](const Startup& startup) {
    QueryArguments arguments = parse_query_arguments(startup.argc, startup.argv, committee);
    QueryRun query(committee, arguments);
    QuerySummary summary = query.run(*startup.rng);
    OutFile out = OutFile::standard_output();
    out.write("Queried " + decimal(summary.queried) + " out of " + decimal(summary.seen) + "\n");
    out.close();
  });
}

}  // namespace alkit
