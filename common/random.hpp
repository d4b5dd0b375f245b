// The random generator of every program that draws, and its seeding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace alkit {

// The additive-feedback generator (degree 31, separation 3) behind the C library's rand():
// after Rng(seed) the values of next() equal those of rand() after srand(seed), on any platform.
class Rng {
 public:
  explicit Rng(uint32_t seed);

  // The next value, 0 .. 2^31 - 1.
  uint32_t next() {
    if (next_ == kDegree + kBlock) refill();
    return values_[next_++] >> 1;
  }

  // The next count values into out, as count calls of next() give them.
  void take(uint32_t* out, size_t count) {
    while (count > 0) {
      if (next_ == kDegree + kBlock) refill();
      const size_t ready = std::min(count, static_cast<size_t>(kDegree + kBlock - next_));
      for (size_t i = 0; i < ready; ++i) out[i] = values_[next_ + i] >> 1;
      next_ += static_cast<int>(ready);
      out += ready;
      count -= ready;
    }
  }

  // u = r / 2^31 in double precision: exact, in [0, 1).
  double draw_double() { return static_cast<double>(next()) * 0x1p-31; }

  // u = r / 2^31 rounded to single precision, so the largest r give exactly 1.
  float draw_float() { return static_cast<float>(draw_double()); }

 private:
  static constexpr int kDegree = 31;
  static constexpr int kSeparation = 3;
  // Values are made a block at a time: the recurrence then runs in a tight loop over a plain
  // array instead of a ring whose positions wrap at every draw.
  static constexpr int kBlock = 512;

  // Moves the last kDegree values to the front and makes the next block after them.
  void refill();

  // values_[i] = values_[i - 3] + values_[i - 31]; next_ indexes the next value handed out.
  uint32_t values_[kDegree + kBlock];
  int next_;
};

// The seed of this run: ALKIT_SEED when set (a decimal number 0 .. 4294967295; anything else
// throws Error, status 1), else the current time in seconds.
uint32_t startup_seed();

}  // namespace alkit
