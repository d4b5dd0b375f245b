// The random generator of every program that draws, and its seeding.
#pragma once

#include <cstdint>

namespace alkit {

// The additive-feedback generator (degree 31, separation 3) behind the C library's rand():
// after Rng(seed) the values of next() equal those of rand() after srand(seed), on any platform.
class Rng {
 public:
  explicit Rng(uint32_t seed);

  // The next value, 0 .. 2^31 - 1.
  uint32_t next() {
    uint32_t value = (state_[front_] += state_[rear_]);
    if (++front_ == kDegree) front_ = 0;
    if (++rear_ == kDegree) rear_ = 0;
    return value >> 1;
  }

  // u = r / 2^31 in double precision: exact, in [0, 1).
  double draw_double() { return static_cast<double>(next()) * 0x1p-31; }

  // u = r / 2^31 rounded to single precision, so the largest r give exactly 1.
  float draw_float() { return static_cast<float>(draw_double()); }

 private:
  static constexpr int kDegree = 31;
  static constexpr int kSeparation = 3;
  uint32_t state_[kDegree];
  int front_ = kSeparation;
  int rear_ = 0;
};

// The seed of this run: ALKIT_SEED when set (a decimal number 0 .. 4294967295; anything else
// throws Error, status 1), else the current time in seconds.
uint32_t startup_seed();

}  // namespace alkit
