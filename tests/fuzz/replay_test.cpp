// Replays a fuzz target's corpus (its seeds and every input that once broke it) in the test
// suite, so that a regression shows without running the fuzzer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "check.hpp"
#include "cli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(FuzzCorpus, EveryInputKeepsTheInvariants) {
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ALKIT_FUZZ_CORPUS)) {
    alkit::fuzz::current_input = entry.path().string();
    const std::string bytes = alkit::test::read_file(alkit::fuzz::current_input);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++inputs;
  }
  EXPECT_GT(inputs, 0u) << "empty corpus " << ALKIT_FUZZ_CORPUS;
}
