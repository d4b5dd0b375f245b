// Writes the seeded synthetic data of the benchmark suite into a directory:
//   data.arff            a dataset of LINES examples, 20 numeric attributes, class {c0,...,c4}
//   data.im              the same examples with a weight column, ", 1.000000" or ", 0.100000"
//   runs2/binary-i.predict, runs5/binary-i.predict (i = 0 .. 9)
//                        prediction files of a committee of ten for those examples, with labels
//                        0 .. 1 and 0 .. 4, each member right with probability 0.95
// The same seed and line count give the same bytes.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "output.hpp"
#include "random.hpp"

namespace {

constexpr int kAttributes = 20;
constexpr int kClasses = 5;
constexpr int kMembers = 10;
constexpr size_t kBuffer = size_t{1} << 20;
// Members predict the true label with probability 0.95, and the learners' weighted sets hold
// about one line of weight 1 for seven of weight 0.1 at that accuracy.
constexpr uint32_t kWrongPerMille = 50;
constexpr uint32_t kWeightOnePerMille = 125;

alkit::OutFile create(const std::string& path) {
  return alkit::OutFile::open(path, "Can't create ", 1, kBuffer);
}

void write_header(alkit::OutFile& out) {
  out.write("% Synthetic benchmark data\n@relation bench\n\n");
  for (int a = 0; a < kAttributes; ++a) {
    out.write("@attribute a");
    out.write_int(a);
    out.write(" numeric\n");
  }
  out.write("@attribute class {c0,c1,c2,c3,c4}\n\n@data\n");
}

// A value d.ddd with its separator.
void append_value(std::string& line, uint32_t r) {
  uint32_t v = r % 10000;
  char text[6] = {static_cast<char>('0' + v / 1000),     '.',
                  static_cast<char>('0' + v / 100 % 10), static_cast<char>('0' + v / 10 % 10),
                  static_cast<char>('0' + v % 10),       ','};
  line.append(text, sizeof text);
}

void write_prediction(alkit::OutFile& out, uint64_t index, uint32_t label, uint32_t score,
                      uint32_t truth) {
  out.write_int(static_cast<int64_t>(index));
  out.put(' ');
  out.write_int(label);
  out.write(" 0.");
  char digits[4] = {static_cast<char>('0' + score / 1000),
                    static_cast<char>('0' + score / 100 % 10),
                    static_cast<char>('0' + score / 10 % 10), static_cast<char>('0' + score % 10)};
  out.write(std::string_view(digits, sizeof digits));
  out.put(' ');
  out.write_int(truth);
  out.put('\n');
}

// A member's label for an example of the given truth among classes labels.
uint32_t member_label(alkit::Rng& rng, uint32_t truth, uint32_t classes) {
  if (rng.next() % 1000 >= kWrongPerMille) return truth;
  return (truth + 1 + rng.next() % (classes - 1)) % classes;
}

template <class Number>
bool parse_whole(std::string_view text, Number& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

int generate(const std::string& dir, uint64_t lines, uint32_t seed) {
  namespace fs = std::filesystem;
  fs::create_directories(dir + "/runs2");
  fs::create_directories(dir + "/runs5");
  alkit::OutFile data = create(dir + "/data.arff");
  alkit::OutFile weighted = create(dir + "/data.im");
  std::vector<alkit::OutFile> two;
  std::vector<alkit::OutFile> five;
  for (int i = 0; i < kMembers; ++i) {
    two.push_back(create(dir + "/runs2/binary-" + std::to_string(i) + ".predict"));
    five.push_back(create(dir + "/runs5/binary-" + std::to_string(i) + ".predict"));
  }
  write_header(data);
  write_header(weighted);
  alkit::Rng rng(seed);
  std::string line;
  for (uint64_t n = 1; n <= lines; ++n) {
    line.clear();
    for (int a = 0; a < kAttributes; ++a) append_value(line, rng.next());
    uint32_t truth = rng.next() % kClasses;
    line += 'c';
    line += static_cast<char>('0' + truth);
    data.write(line);
    data.put('\n');
    weighted.write(line);
    weighted.write(rng.next() % 1000 < kWeightOnePerMille ? ", 1.000000\n" : ", 0.100000\n");
    for (int i = 0; i < kMembers; ++i) {
      write_prediction(two[i], n, member_label(rng, truth % 2, 2), rng.next() % 10000, truth % 2);
      write_prediction(five[i], n, member_label(rng, truth, kClasses), rng.next() % 10000, truth);
    }
  }
  data.close();
  weighted.close();
  for (auto& out : two) out.close();
  for (auto& out : five) out.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return alkit::guarded([&] {
    if (argc != 4) {
      throw alkit::Error(std::string("Usage: ") + argv[0] + " DIRECTORY LINES SEED\n", 1);
    }
    uint64_t lines = 0;
    uint32_t seed = 0;
    if (!parse_whole(argv[2], lines) || !parse_whole(argv[3], seed)) {
      throw alkit::Error("LINES and SEED must be decimal numbers\n", 1);
    }
    return generate(argv[1], lines, seed);
  });
}
