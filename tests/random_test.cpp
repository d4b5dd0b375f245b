#include "random.hpp"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"

namespace alkit {
namespace {

TEST(Rng, ReproducesTheCLibraryGenerator) {
  for (uint32_t seed : {0u, 1u, 2u, 42u, 1234567u, 2147483647u, 2147483648u, 4294967295u}) {
    SCOPED_TRACE(seed);
    std::srand(seed);
    Rng rng(seed);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(rng.next(), static_cast<uint32_t>(std::rand()));
  }
}

// Values taken in runs of any length, across the generator's blocks, continue the sequence of
// next() and leave it where next() would.
TEST(Rng, TakeContinuesTheSequence) {
  Rng taken(11), stepped(11);
  std::vector<uint32_t> values(1200);
  for (size_t count : {1, 7, 64, 0, 600, 3, 1200, 2}) {
    SCOPED_TRACE(count);
    taken.take(values.data(), count);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(values[i], stepped.next());
  }
  EXPECT_EQ(taken.next(), stepped.next());
}

TEST(Rng, DrawsAreExactQuotients) {
  Rng a(7), b(7);
  for (int i = 0; i < 100; ++i) {
    uint32_t r = a.next();
    double u = b.draw_double();
    EXPECT_EQ(u, r / 2147483648.0);
  }
  // The largest values of r round to exactly 1 in single precision.
  EXPECT_EQ(static_cast<float>(2147483647 * 0x1p-31), 1.0f);
}

TEST(StartupSeed, RejectsValuesThatAreNoSeed) {
  test::TempDir dir;
  for (const char* bad : {"", "-1", "4294967296", "12x", " 5", "0x10"}) {
    SCOPED_TRACE(bad);
    test::RunResult r = test::run("duoquery", {"0", "p", "s"}, dir.path(), {{"ALKIT_SEED", bad}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              std::string("ALKIT_SEED must be a decimal number from 0 to 4294967295, not \"") +
                  bad + "\"\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace alkit
