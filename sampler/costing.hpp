// Cost-proportionate rejection sampling of a weighted dataset into R unweighted samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "random.hpp"

namespace alkit {

struct CostingArguments {
  std::string input;
  std::string directory;  // one trailing '/' already removed
  int32_t runs;           // R; 0 or less makes no sample
};

// Reads the input path, the output directory and R; throws the usage Error (status 1) when
// fewer than three arguments are given.
CostingArguments parse_costing_arguments(int argc, char** argv);

// A data line split into the part every sample takes and the weight it is offered with.
struct WeightedLine {
  std::string_view kept;  // the line before its last ',' (else last blank, else last tab)
  double weight;
};

// Splits a data line. The weight is the last piece between blanks, commas and tabs, which strtod
// must read whole ("nan" and "inf" included). Throws Error (status 1) naming path and
// line_number for a line without separator, of separators only, or whose weight is no number.
// scratch holds the weight text for strtod, so that its capacity is reused from line to line.
WeightedLine split_weighted_line(std::string_view line, const std::string& path,
                                 uint64_t line_number, std::string& scratch);

// The generator's largest value, 2^31 - 1.
constexpr int64_t kLargestDraw = 0x7fffffff;

// The largest generator value r whose draw u = r / 2^31 a line of this weight passes (weight >= u),
// -1 when it passes none (a negative or NaN weight): a sample takes the line when r <= the bound.
int64_t acceptance_bound(double weight);

// Buffer per sample for R samples: up to 1 MiB, so that few samples are written in large
// writes, while the buffers of many samples stay small in total.
size_t sample_buffer_size(size_t samples);

// Writes samples <directory>/binary-0 .. binary-(R-1): each the header of the input up to its
// data marker, then every data line that passes its draw, without its weight. Exactly R draws
// per data line, in sample order; blank and comment lines after the marker are skipped. Throws
// Error on failure, leaving every sample opened so far with what was written to it. Up to
// threads threads (this one included) search the input and write the samples.
void run_costing(const CostingArguments& arguments, Rng& rng, int threads = 1);

// The whole program: returns its exit status.
int costing_program(int argc, char** argv);

}  // namespace alkit
