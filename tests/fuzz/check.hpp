// Invariant checks of the fuzz targets: a broken invariant ends the process, so that libFuzzer
// keeps the input that broke it, and the corpus replay in the test suite fails on it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace alkit::fuzz {

// Name of the corpus file being replayed; empty under libFuzzer, which names its own inputs.
inline std::string current_input;

[[noreturn]] inline void invariant_broken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s%s%s\n", file, line, condition,
               current_input.empty() ? "" : " on input ", current_input.c_str());
  std::abort();
}

}  // namespace alkit::fuzz

#define FUZZ_CHECK(condition)         \
  ((condition) ? static_cast<void>(0) \
               : ::alkit::fuzz::invariant_broken(#condition, __FILE__, __LINE__))
