// Micro-benchmarks of the hot pieces: cutting lines from a mapped text, parsing prediction
// lines, and the generator against the C library's rand().
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output.hpp"
#include "predict.hpp"
#include "random.hpp"
#include "text.hpp"

namespace {

// A temporary file of dataset-like lines, mapped as the programs map their inputs.
class MappedSample {
 public:
  // path_ is declared before view_, so the file is written and closed before it is mapped;
  // swapping the two members would map an unset path.
  MappedSample(size_t lines, size_t fields)
      : path_(write_sample(lines, fields)), view_(alkit::map_input(path_, 1)) {}
  // The name goes first and the mapping after it, when view_ is destroyed; an unlinked file keeps
  // its data while it is mapped.
  ~MappedSample() { ::unlink(path_.c_str()); }
  std::string_view text() const { return view_.text(); }

 private:
  static std::string write_sample(size_t lines, size_t fields) {
    // mkstemp fills in the X's in place, so the name needs a writable array; the file it creates
    // is reopened by name below.
    char name[] = "/tmp/alkit-micro-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    // The fixed seed gives the same text in every run; with two fields a line looks like
    // 17,4052,c1.
    alkit::Rng rng(7);
    alkit::OutFile out = alkit::OutFile::open(name, "", 1);
    for (size_t n = 0; n < lines; ++n) {
      for (size_t f = 0; f < fields; ++f) {
        out.write_int(rng.next() % 10000);
        out.put(',');
      }
      out.write("c1\n");
    }
    out.close();
    return name;
  }

  std::string path_;
  alkit::InputView view_;
};

void BM_sgets(benchmark::State& state) {
  MappedSample sample(200000, static_cast<size_t>(state.range(0)));
  // Counted over all iterations, because a kIsRate counter is divided by the total time; the
  // sample above is built outside the timed loop.
  size_t lines = 0;
  for (auto _ : state) {
    alkit::Cursor cursor(sample.text());
    std::string_view line;
    while (alkit::sgets(line, cursor)) {
      benchmark::DoNotOptimize(line.data());
      ++lines;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.text().size()));
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_sgets)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond);

// The same walk with a byte-by-byte loop, the yardstick for the memchr-based scan.
void BM_bytewise_lines(benchmark::State& state) {
  MappedSample sample(200000, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    size_t lines = 0;
    // Each comparison adds 0 or 1 and no line is cut out, so this measures the bare scan over the
    // same bytes as BM_sgets.
    for (char c : sample.text()) lines += c == '\n' || c == '\r';
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.text().size()));
}
BENCHMARK(BM_bytewise_lines)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond);

std::vector<std::string> prediction_lines() {
  alkit::Rng rng(11);
  std::vector<std::string> lines;
  for (int n = 1; n <= 4096; ++n) {
    // Adding 1000 keeps the score at four digits, 0.1000 to 0.9999, so no leading zero is lost: a
    // remainder of 23 gives 0.1023.
    lines.push_back(std::to_string(n) + " " + std::to_string(rng.next() % 5) + " 0." +
                    std::to_string(1000 + rng.next() % 9000) + " " +
                    std::to_string(rng.next() % 5));
  }
  return lines;
}

void BM_parse_prediction(benchmark::State& state) {
  // Argument 0 selects the learner's fields and 1 the evaluator's checked ones, on identical
  // lines.
  auto fields = state.range(0) == 0 ? alkit::PredictionFields::learner
                                    : alkit::PredictionFields::evaluator_checked;
  std::vector<std::string> lines = prediction_lines();
  alkit::Prediction record;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      benchmark::DoNotOptimize(alkit::parse_prediction(line, fields, record));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_parse_prediction)->ArgName("evaluator")->Arg(0)->Arg(1);

// What the same fields cost through the C library's formatted input.
void BM_sscanf_prediction(benchmark::State& state) {
  // The same seed gives the lines BM_parse_prediction reads, so their items per second compare
  // directly.
  std::vector<std::string> lines = prediction_lines();
  int index, label, truth;
  float score;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      benchmark::DoNotOptimize(
          std::sscanf(line.c_str(), "%d %d %f %d", &index, &label, &score, &truth));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_sscanf_prediction);

void BM_rng_next(benchmark::State& state) {
  alkit::Rng rng(1);
  // DoNotOptimize keeps the draw from being dropped as unused; one draw per iteration makes items
  // equal iterations.
  for (auto _ : state) benchmark::DoNotOptimize(rng.next());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_rng_next);

void BM_rng_draw_float(benchmark::State& state) {
  alkit::Rng rng(1);
  for (auto _ : state) benchmark::DoNotOptimize(rng.draw_float());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_rng_draw_float);

// One call per iteration, as in BM_rng_next, so the two rates compare directly.
void BM_c_rand(benchmark::State& state) {
  std::srand(1);
  for (auto _ : state) benchmark::DoNotOptimize(std::rand());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_c_rand);

}  // namespace

BENCHMARK_MAIN();
