// Fuzz target: costing's whole data pass (run_costing) over an arbitrary weighted dataset,
// compared sample by sample with a plain restatement: the header up to the data marker, then
// every data line whose weight passes its replayed draw, cut before its weight column. The
// first byte picks the sample count (0 to 3), the next four the seed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "costing.hpp"
#include "error.hpp"
#include "memfile.hpp"
#include "random.hpp"
#include "reference.hpp"

namespace {

using namespace alkit::fuzz;

bool is_piece_separator(char c) {
  return c == ' ' || c == ',' || c == '\t';
}

// The kept part and the weight of a data line, or the problem that stops the run.
std::string reference_split(std::string_view line, std::string_view& kept, double& weight) {
  size_t cut = line.rfind(',');
  if (cut == std::string_view::npos) cut = line.rfind(' ');
  if (cut == std::string_view::npos) cut = line.rfind('\t');
  if (cut == std::string_view::npos) return "data line without ',', blank or tab before a weight";
  std::vector<std::string> pieces(1);
  for (char c : line) {
    if (!is_piece_separator(c)) {
      pieces.back() += c;
    } else if (!pieces.back().empty()) {
      pieces.emplace_back();
    }
  }
  if (pieces.back().empty()) pieces.pop_back();
  if (pieces.empty()) return "data line of separators only, without a weight";
  const std::string& piece = pieces.back();
  char* stop = nullptr;
  weight = std::strtod(piece.c_str(), &stop);
  if (stop != piece.c_str() + piece.size()) return "weight \"" + piece + "\" is not a number";
  kept = line.substr(0, cut);
  return "";
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A directory for the samples, made once per process and removed at its end.
struct ScratchDirectory {
  std::string path;
  ScratchDirectory() {
    path = (std::filesystem::temp_directory_path() / "alkit-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(path.data()) != nullptr);
  }
  ~ScratchDirectory() { std::filesystem::remove_all(path); }
};

const std::string& output_directory() {
  static const ScratchDirectory directory;
  return directory.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int runs = data[0] % 4;
  const uint32_t seed = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 |
                        uint32_t{data[4]} << 24;
  const std::string_view text(reinterpret_cast<const char*>(data + 5), size - 5);
  // Empty inputs and NUL bytes end the run in map_input, which the header target covers.
  if (text.find('\0') != std::string_view::npos) return 0;
  MemFile file(data + 5, size - 5);

  std::vector<std::string> want(runs);
  std::string want_error;
  alkit::Rng replay(seed);
  bool in_header = true;
  size_t number = 0;
  for (const RefLine& line : reference_lines(text)) {
    ++number;
    if (in_header) {
      for (std::string& sample : want) sample.append(line.text).append("\n");
      in_header = !reference_data_marker(line.text);
      continue;
    }
    if (reference_blank(line.text) || line.text[0] == '%') continue;
    std::string_view kept;
    double weight = 0;
    std::string problem = reference_split(line.text, kept, weight);
    if (!problem.empty()) {
      want_error = file.path() + ":" + std::to_string(number) + ": " + problem + "\n";
      break;
    }
    for (std::string& sample : want) {
      if (weight >= replay.draw_double()) sample.append(kept).append("\n");
    }
  }

  alkit::Rng rng(seed);
  try {
    alkit::run_costing({file.path(), output_directory(), runs}, rng);
    FUZZ_CHECK(want_error.empty());
  } catch (const alkit::Error& e) {
    FUZZ_CHECK(e.what() == want_error);
    FUZZ_CHECK(e.status() == 1);
  }
  for (int i = 0; i < runs; ++i) {
    const std::string path = output_directory() + "/binary-" + std::to_string(i);
    FUZZ_CHECK(contents(path) == want[i]);
  }
  return 0;
}
