#include "costing.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <vector>

#include "error.hpp"
#include "output.hpp"
#include "program.hpp"
#include "rules.hpp"
#include "text.hpp"

namespace alkit {

namespace {

const ProgramInfo kInfo = {
    "costing", "importance-weighted-dataset output-directory #runs",
    "Rejection-samples a weighted dataset into #runs datasets <output-directory>/binary-<i>:\n"
    "each gets the header up to @DATA and every data line, without its weight column, whose\n"
    "weight is at least a fresh uniform draw in [0, 1), one draw per line and sample.\n",
    Randomness::seeded};

// Threads writing the samples when the run may use more than its own.
constexpr int kWriters = 4;

inline bool is_piece_separator(char c) {
  return c == ' ' || c == ',' || c == '\t';
}

// Where the weight column starts: the last ',', else the last blank, else the last tab.
size_t weight_column(std::string_view line) {
  for (char separator : {',', ' ', '\t'}) {
    size_t at = line.rfind(separator);
    if (at != std::string_view::npos) return at;
  }
  return std::string_view::npos;
}

}  // namespace

CostingArguments parse_costing_arguments(int argc, char** argv) {
  if (argc < 4) throw_usage(argv[0], kInfo, kError);
  return {argv[1], directory_argument(argv[2]), atoi_compatible(argv[3])};
}

WeightedLine split_weighted_line(std::string_view line, const std::string& path,
                                 uint64_t line_number, std::string& scratch) {
  size_t cut = weight_column(line);
  if (cut == std::string_view::npos) {
    throw line_error(path, line_number, "data line without ',', blank or tab before a weight",
                     kError);
  }
  size_t end = line.size();
  while (end > 0 && is_piece_separator(line[end - 1])) --end;
  if (end == 0)
    throw line_error(path, line_number, "data line of separators only, without a weight", kError);
  size_t begin = end;
  while (begin > 0 && !is_piece_separator(line[begin - 1])) --begin;
  std::string_view piece = line.substr(begin, end - begin);
  // The usual weight, digits after an optional '-', is read in place; from_chars then gives
  // strtod's value. Every other form (a '+', hexadecimal, inf, nan, a range error) goes to strtod.
  // The two weights that the query loop writes are recognised without being converted; the
  // literals are the values from_chars gives for them.
  if (piece == "1.000000") return {line.substr(0, cut), 1.0};
  if (piece == "0.100000") return {line.substr(0, cut), 0.1};
  size_t first = piece[0] == '-' ? 1 : 0;
  double weight = 0;
  if (first < piece.size() && piece[first] >= '0' && piece[first] <= '9') {
    auto [stop, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), weight);
    if (ec == std::errc() && stop == piece.data() + piece.size())
      return {line.substr(0, cut), weight};
  }
  scratch.assign(piece);
  char* stop = nullptr;
  weight = std::strtod(scratch.c_str(), &stop);
  if (stop != scratch.c_str() + scratch.size()) {
    throw line_error(path, line_number, "weight \"" + scratch + "\" is not a number", kError);
  }
  return {line.substr(0, cut), weight};
}

int64_t acceptance_bound(double weight) {
  if (weight >= 1) return kLargestDraw;
  // Scaling by a power of two is exact, and r is whole: weight >= r / 2^31 exactly when
  // floor(weight * 2^31) >= r. A NaN weight fails both tests.
  if (weight >= 0) return static_cast<int64_t>(weight * 0x1p31);
  return -1;
}

size_t sample_buffer_size(size_t samples) {
  constexpr size_t kBudget = size_t{4} << 20;
  return std::clamp<size_t>(kBudget / std::max<size_t>(samples, 1), 64, size_t{1} << 20);
}

namespace {

// The lines of a dataset in order, with the number of the line last given.
struct NumberedLines {
  Cursor cursor;
  uint64_t number = 0;
  explicit NumberedLines(std::string_view text) : cursor(text) {}
  bool next(std::string_view& line) {
    if (!sgets(line, cursor)) return false;
    ++number;
    return true;
  }
};

// costing's header, unlike the kept header of read_header: every line up to and including the
// data marker, blank and comment lines included, each ended by "\n"; the whole text when it has
// no data marker.
std::string lines_through_data_marker(NumberedLines& lines) {
  std::string header;
  std::string_view line;
  while (lines.next(line)) {
    header.append(line);
    header.push_back('\n');
    if (is_data_marker(line)) break;
  }
  return header;
}

// Opens samples <directory>/binary-0 .. binary-(R-1) together (OutputSet): none is emptied
// while it is the input or another sample too, and the lock on sample 0 keeps a second run into
// the same directory from emptying any. Each is handed to writer and starts with header. An R
// that the open-file limit cannot hold is refused before any sample is made, rather than at the
// first one that cannot be opened; a failure to open leaves the samples before it with their
// header.
std::vector<OutFile> open_samples(const CostingArguments& arguments, const std::string& header,
                                  WriteBehind& writer) {
  raise_open_file_limit();
  size_t count = arguments.runs > 0 ? static_cast<size_t>(arguments.runs) : 0;
  std::optional<uint64_t> room = open_files_left();
  if (room && count > *room) {
    throw Error("Can't hold " + decimal(static_cast<int64_t>(count)) +
                    " samples open: the open-file limit leaves room for " +
                    decimal(static_cast<int64_t>(*room)) + "\n",
                kError);
  }
  OutputSet set({arguments.input}, kError);
  std::string unopened;
  for (size_t i = 0; i < count && unopened.empty(); ++i) {
    std::string path = arguments.directory + "/binary-" + decimal(static_cast<int64_t>(i));
    if (!set.open(path)) unopened = std::move(path);
  }
  set.empty();
  size_t buffer = sample_buffer_size(count);
  std::vector<OutFile> samples;
  samples.reserve(set.size());
  for (size_t i = 0; i < set.size(); ++i) {
    samples.push_back(OutFile::adopt(set.release(i), set.path(i), buffer));
    samples.back().hand_writes_to(writer);
    samples.back().write(header);
  }
  if (!unopened.empty()) throw Error("Failed to open " + unopened + " for writing\n", kError);
  return samples;
}

// Offers every data line after the header to every sample, one draw per sample in sample order;
// blank and comment lines are skipped.
void deal(NumberedLines& lines, const std::string& path, Rng& rng, std::vector<OutFile>& samples) {
  std::string scratch;
  std::string_view line;
  while (lines.next(line)) {
    if (is_blank_line(line) || is_comment_line(line)) continue;
    WeightedLine weighted = split_weighted_line(line, path, lines.number, scratch);
    int64_t bound = acceptance_bound(weighted.weight);
    // The draws of up to 64 samples are compared first, without a branch, and only the samples
    // that take the line are then visited: a branch per draw on a weight like 0.1 is taken at
    // random and mispredicted at almost every line.
    for (size_t first = 0; first < samples.size(); first += 64) {
      size_t count = std::min<size_t>(64, samples.size() - first);
      uint32_t draws[64];
      rng.take(draws, count);
      uint64_t taken = 0;
      for (size_t i = 0; i < count; ++i) {
        taken |= uint64_t{static_cast<int64_t>(draws[i]) <= bound} << i;
      }
      for (; taken != 0; taken &= taken - 1) {
        samples[first + static_cast<size_t>(std::countr_zero(taken))].write_line(weighted.kept);
      }
    }
  }
}

}  // namespace

void run_costing(const CostingArguments& arguments, Rng& rng, int threads) {
  InputView input = map_input(arguments.input, kError, threads);
  NumberedLines lines(input.text());
  const std::string header = lines_through_data_marker(lines);
  WriteBehind writer(std::min(kWriters, threads - 1));
  std::vector<OutFile> samples = open_samples(arguments, header, writer);
  deal(lines, input.path(), rng, samples);
  for (OutFile& sample : samples) sample.close();
}

int costing_program(int argc, char** argv) {
  return run_program(kInfo, argc, argv, [](const Startup& startup) {
    run_costing(parse_costing_arguments(startup.argc, startup.argv), *startup.rng, startup.threads);
  });
}

}  // namespace alkit
