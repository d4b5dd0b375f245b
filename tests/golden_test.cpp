// Seeded runs of the whole pipeline pinned byte for byte. Each case in golden/<case>/ starts from
// the tree input/ and runs the lines of steps in order in one directory, a line being
// "[NAME=value ...] program argument ...". Step n (from 1) is pinned in <n>-<program>/: status,
// stdout.exact, stderr.exact, and files/ holding every file the step created or changed. No step
// may remove a file. ALKIT_GOLDEN_UPDATE=1 writes the pins from the programs as they are.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"

namespace alkit {
namespace {

namespace fs = std::filesystem;
using test::Files;

struct Step {
  std::map<std::string, std::string> env;
  std::string program;
  std::vector<std::string> arguments;
};

std::vector<Step> read_steps(const fs::path& path) {
  std::vector<Step> steps;
  std::istringstream lines(test::read_file(path.string()));
  for (std::string line; std::getline(lines, line);) {
    Step step;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      size_t equals = word.find('=');
      if (step.program.empty() && equals != std::string::npos) {
        step.env[word.substr(0, equals)] = word.substr(equals + 1);
      } else if (step.program.empty()) {
        step.program = word;
      } else {
        step.arguments.push_back(word);
      }
    }
    if (!step.program.empty()) steps.push_back(step);
  }
  return steps;
}

// Every file below root with its contents, as TempDir::read gives them.
Files read_tree(const fs::path& root) {
  Files files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(root).string()] = test::read_file(entry.path());
    }
  }
  return files;
}

void write_file(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

class Golden : public testing::TestWithParam<const char*> {};

TEST_P(Golden, RunReplaysItsPinnedBytes) {
  const fs::path root = fs::path(ALKIT_GOLDEN_DIR) / GetParam();
  const bool update = std::getenv("ALKIT_GOLDEN_UPDATE") != nullptr;
  const std::vector<Step> steps = read_steps(root / "steps");
  ASSERT_FALSE(steps.empty()) << "no steps in " << root;
  test::TempDir dir;
  fs::copy(root / "input", dir.path(), fs::copy_options::recursive);
  Files before = dir.read();
  for (size_t n = 0; n < steps.size(); ++n) {
    const Step& step = steps[n];
    const fs::path pin = root / (std::to_string(n + 1) + "-" + step.program);
    SCOPED_TRACE(pin.filename().string());
    test::RunResult r = test::run(step.program, step.arguments, dir.path(), step.env);
    Files after = dir.read();
    Files changed;
    for (const auto& [name, contents] : after) {
      auto old = before.find(name);
      if (old == before.end() || old->second != contents) changed[name] = contents;
    }
    for (const auto& [name, contents] : before) {
      EXPECT_TRUE(after.count(name)) << "the step removed " << name;
    }
    if (update) {
      fs::remove_all(pin);
      write_file(pin / "status", std::to_string(r.status) + "\n");
      write_file(pin / "stdout.exact", r.out);
      write_file(pin / "stderr.exact", r.err);
      for (const auto& [name, contents] : changed) write_file(pin / "files" / name, contents);
    } else {
      EXPECT_EQ(std::to_string(r.status) + "\n", test::read_file((pin / "status").string()));
      EXPECT_EQ(r.out, test::read_file((pin / "stdout.exact").string()));
      EXPECT_EQ(r.err, test::read_file((pin / "stderr.exact").string()));
      test::expect_files(changed, read_tree(pin / "files"));
    }
    before = after;
  }
}

INSTANTIATE_TEST_SUITE_P(Pipeline, Golden,
                         testing::Values("two_class", "multi_class", "threads_and_faults"));

}  // namespace
}  // namespace alkit
