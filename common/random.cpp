#include "random.hpp"

#include <cstring>
#include <ctime>

#include "program.hpp"

namespace alkit {

Rng::Rng(uint32_t seed) {
  // The C library maps seed 0 to 1 and fills its table with a Lehmer sequence on the signed
  // value, using Schrage's method so that 16807 * x never overflows. Its first sum adds table
  // entries 3 and 0, so entries 3 .. 30 are the oldest values and 0 .. 2 the newest.
  if (seed == 0) seed = 1;
  uint32_t table[kDegree];
  int32_t word = static_cast<int32_t>(seed);
  table[0] = static_cast<uint32_t>(word);
  for (int i = 1; i < kDegree; ++i) {
    int32_t hi = word / 127773;
    int32_t lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    table[i] = static_cast<uint32_t>(word);
  }
  for (int i = 0; i < kDegree; ++i) values_[kBlock + i] = table[(i + kSeparation) % kDegree];
  next_ = kDegree + kBlock;
  // The C library throws away the first 310 values.
  for (int i = 0; i < kDegree * 10; ++i) next();
}

void Rng::refill() {
  std::memcpy(values_, values_ + kBlock, sizeof(uint32_t) * kDegree);
  // The three newest values stay in registers: reading them back from the array just after
  // storing them would stall on the stores.
  static_assert(kSeparation == 3);
  uint32_t a = values_[kDegree - 3], b = values_[kDegree - 2], c = values_[kDegree - 1];
  for (int i = kDegree; i < kDegree + kBlock; ++i) {
    uint32_t value = a + values_[i - kDegree];
    values_[i] = value;
    a = b;
    b = c;
    c = value;
  }
  next_ = kDegree;
}

uint32_t startup_seed() {
  if (auto seed = environment_number("ALKIT_SEED", 0, UINT32_MAX))
    return static_cast<uint32_t>(*seed);
  return static_cast<uint32_t>(std::time(nullptr));
}

}  // namespace alkit
