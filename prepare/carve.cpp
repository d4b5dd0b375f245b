#include "carve.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "error.hpp"
#include "program.hpp"
#include "rules.hpp"

namespace alkit {

namespace {

const ProgramInfo kCarve = {
    "carve", "s FILE",
    "Splits the labelled dataset FILE (stem: FILE before its last '.') at random: each example\n"
    "goes with probability s to the bootstrap set <stem>.bootstrap (weight column \", 1\") and\n"
    "the passive set <stem>.passive, else to the stream set <stem>.stream. Each bootstrap-set\n"
    "example also enters each of the 10 resamples bootstrap/<stem>-<i>.boot with probability\n"
    "0.66. Every output starts with the header of FILE.\n",
    Randomness::seeded};

// Buffers large enough that the page cache takes large folios: the stream set gets nine tenths
// of the data at the usual fractions, so the largest; 4 MiB in all.
constexpr size_t kStreamBuffer = size_t{1} << 20;
constexpr size_t kSetBuffer = size_t{1} << 18;
// Threads writing the outputs when the run may use more than its own: the stream set and the
// others fill at once.
constexpr int kWriters = 3;

// The outputs of stem in the order they are opened: the resamples, then the stream set, the
// bootstrap set and the passive set.
std::vector<std::string> output_paths(const std::string& stem) {
  std::vector<std::string> paths;
  for (int32_t i = 0; i < kCommitteeSize; ++i)
    paths.push_back("bootstrap/" + stem + "-" + decimal(i) + ".boot");
  for (const char* suffix : {".stream", ".bootstrap", ".passive"}) paths.push_back(stem + suffix);
  return paths;
}

// Opens every output together (OutputSet): none is emptied while it is the input or another
// output too, and the lock on the first keeps a second run on the same stem from emptying any.
// An output that cannot be opened stops the run with the ones before it emptied.
std::vector<OutFile> open_outputs(const std::vector<std::string>& paths, const std::string& input) {
  // Failure to create the directory shows as the failure to open the first resample.
  ::mkdir("bootstrap", 0777);
  OutputSet set({input}, kFailure);
  for (const std::string& path : paths) {
    if (!set.open(path)) {
      set.empty();
      throw Error("Can't open input file " + path + "\n", kFailure);
    }
  }
  set.empty();
  std::vector<OutFile> files;
  for (size_t i = 0; i < paths.size(); ++i) {
    files.push_back(
        OutFile::adopt(set.release(i), paths[i],
                       i == static_cast<size_t>(kCommitteeSize) ? kStreamBuffer : kSetBuffer));
  }
  return files;
}

}  // namespace

CarveArguments parse_carve_arguments(int argc, char** argv) {
  if (argc < 3) throw_usage(argv[0], kCarve, kFailure);
  const std::string s = argv[1];
  float b = static_cast<float>(atof_compatible(argv[1]));
  // Written so that a fraction that is no number fails the first check.
  if (!(b >= 0)) throw Error("Bootstrap fraction " + s + " fails b >= 0\n", kFailure);
  if (!(b <= 1)) throw Error("Bootstrap fraction " + s + " fails b <=1\n", kFailure);
  return {b, argv[2]};
}

std::string dataset_stem(const std::string& file) {
  size_t dot = file.rfind('.');
  if (dot == std::string::npos) {
    throw Error("No dataset stem in " + file + ": the name has no '.'\n", kFailure);
  }
  return file.substr(0, dot);
}

CarveOutputs::CarveOutputs(const std::string& stem, const std::string& input)
    : CarveOutputs(open_outputs(output_paths(stem), input)) {}

CarveOutputs::CarveOutputs(std::vector<OutFile> files)
    : boot_fp(std::make_move_iterator(files.begin()),
              std::make_move_iterator(files.begin() + kCommitteeSize)),
      stream_fp(std::move(files[kCommitteeSize])),
      im_fp(std::move(files[kCommitteeSize + 1])),
      pass_fp(std::move(files[kCommitteeSize + 2])) {}

void CarveOutputs::hand_writes_to(WriteBehind& writer) {
  for (OutFile& resample : boot_fp) resample.hand_writes_to(writer);
  for (OutFile* set : {&stream_fp, &im_fp, &pass_fp}) set->hand_writes_to(writer);
}

void CarveOutputs::close() {
  for (OutFile& resample : boot_fp) resample.close();
  stream_fp.close();
  im_fp.close();
  pass_fp.close();
}

size_t copy_header(std::string_view text, CarveOutputs& outputs) {
  Cursor cursor(text);
  read_header(cursor, [&](std::string_view line, uint64_t) {
    outputs.stream_fp.write_line(line);
    outputs.im_fp.write_line(line);
    outputs.pass_fp.write_line(line);
    for (OutFile& resample : outputs.boot_fp) resample.write_line(line);
  });
  return static_cast<size_t>(cursor.pos - text.data());
}

CarveSummary carve(std::string_view text, float b, CarveOutputs& outputs, Rng& rng) {
  CarveSummary summary;
  // Both passes cut the text into the same lines, so the lines after the header are those that
  // start at or after its end; counting them here saves a pass over the whole text.
  const char* after_header = text.data() + copy_header(text, outputs);
  Cursor cursor(text);
  std::string_view line;
  while (sgets(line, cursor)) {
    if (is_blank_line(line) || is_comment_line(line)) continue;
    if (line.data() >= after_header) ++summary.total;
    if (is_header_line(line)) continue;
    if (rng.draw_float() > b) {
      outputs.stream_fp.write_line(line);
      continue;
    }
    ++summary.k;
    outputs.im_fp.write(line);
    outputs.im_fp.write(", 1\n");
    outputs.pass_fp.write_line(line);
    for (OutFile& resample : outputs.boot_fp) {
      if (rng.draw_float() <= kResampleInclusion) resample.write_line(line);
    }
  }
  return summary;
}

int carve_program(int argc, char** argv) {
  return run_program(kCarve, argc, argv, [](const Startup& startup) {
    CarveArguments arguments = parse_carve_arguments(startup.argc, startup.argv);
    InputView input = map_input(arguments.file, kFailure, startup.threads);
    std::string stem = dataset_stem(arguments.file);
    WriteBehind writer(std::min(kWriters, startup.threads - 1));
    CarveOutputs outputs(stem, arguments.file);
    outputs.hand_writes_to(writer);
    CarveSummary summary = carve(input.text(), arguments.b, outputs, *startup.rng);
    outputs.close();
    OutFile out = OutFile::standard_output();
    out.write("Examples in the bootstrap set " + decimal(summary.k) + ", total " +
              decimal(summary.total) + ", classifiers " + decimal(kCommitteeSize) + "\n");
    out.close();
  });
}

}  // namespace alkit
