// carve: splits a labelled dataset into stream, bootstrap and passive sets and the committee's
// bootstrap resamples.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output.hpp"
#include "random.hpp"
#include "text.hpp"

namespace alkit {

struct CarveArguments {
  float b;  // the bootstrap fraction, in [0, 1]
  std::string file;
};

// Reads s and FILE. Throws the usage Error (status 255) when fewer than two arguments are given,
// and Error (status 255) naming the condition when s does not give 0 <= b <= 1.
CarveArguments parse_carve_arguments(int argc, char** argv);

// FILE cut just before its last '.'; throws Error (status 255) when FILE has no '.'.
std::string dataset_stem(const std::string& file);

// Every output of carve, opened and emptied together.
struct CarveOutputs {
  std::vector<OutFile> boot_fp;  // bootstrap/<stem>-<i>.boot, the resamples
  OutFile stream_fp;             // <stem>.stream
  OutFile im_fp;                 // <stem>.bootstrap, with the weight column ", 1"
  OutFile pass_fp;               // <stem>.passive

  // Creates the directory bootstrap when missing and opens the outputs of stem for writing,
  // resamples first, all of them before any is emptied (OutputSet): throws Error (status 255)
  // for an output that is the dataset at input or another output, and "Can't open input file
  // <path>\n" (status 255) at the first output that cannot be opened, the ones before it
  // emptied.
  CarveOutputs(const std::string& stem, const std::string& input);
  // Lets writer's thread write every output.
  void hand_writes_to(WriteBehind& writer);
  // Closes every output, so that each is complete; throws Error on a lost write.
  void close();

 private:
  explicit CarveOutputs(std::vector<OutFile> files);
};

struct CarveSummary {
  int64_t k = 0;      // examples placed in the bootstrap set
  int64_t total = 0;  // lines after the data marker that are neither blank nor comments
};

// Copies the kept header lines of text to every output and returns the offset where the header
// ends: after the data marker's line end, or the end of the text when it has no data marker.
size_t copy_header(std::string_view text, CarveOutputs& outputs);

// The whole split of text into outputs: header pass, then the data pass that deals every data
// line with one draw, and a bootstrap-set example with one more draw per resample. Returns the
// counts; the outputs are left open.
CarveSummary carve(std::string_view text, float b, CarveOutputs& outputs, Rng& rng);

// The carve program: returns its exit status.
int carve_program(int argc, char** argv);

}  // namespace alkit
