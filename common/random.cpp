#include "random.hpp"

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "error.hpp"

namespace alkit {

Rng::Rng(uint32_t seed) {
  // The C library maps seed 0 to 1 and fills the table with a Lehmer sequence on the signed
  // value, using Schrage's method so that 16807 * x never overflows.
  if (seed == 0) seed = 1;
  int32_t word = static_cast<int32_t>(seed);
  state_[0] = static_cast<uint32_t>(word);
  for (int i = 1; i < kDegree; ++i) {
    int32_t hi = word / 127773;
    int32_t lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    state_[i] = static_cast<uint32_t>(word);
  }
  for (int i = 0; i < kDegree * 10; ++i) next();
}

uint32_t startup_seed() {
  const char* text = std::getenv("ALKIT_SEED");
  if (text == nullptr) return static_cast<uint32_t>(std::time(nullptr));
  std::string_view view(text);
  uint32_t seed = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), seed);
  if (view.empty() || ec != std::errc() || end != view.data() + view.size()) {
    throw Error("ALKIT_SEED must be a decimal number from 0 to 4294967295, not \"" +
                    std::string(view) + "\"\n",
                1);
  }
  return seed;
}

}  // namespace alkit
