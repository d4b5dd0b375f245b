/*
 * Runs the unweigh program on small datasets and compares its output, errors and exit status with
 * the expected ones. In the expected output the kept header lines come first, then the data lines
 * of the whole file, each cut at its last comma. Two tests describe their runs as CliCase values
 * for test::check. The lost-write test goes through a shell instead, because it needs standard
 * output on a full device.
 */
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"

namespace alkit {
namespace {

using test::CliCase;
using test::Files;

// The weight follows the last comma, so "5.1,3.5,1.4,0.2,a, 1" must become "5.1,3.5,1.4,0.2,a".
const std::string kBootstrapSet =
    "@relation iris\n@attribute s real\n@attribute class {a,b}\n@data\n"
    "5.1,3.5,1.4,0.2,a, 1\n4.9,3.0,1.4,0.2,b, 1\n";

// CR LF must come out as LF, while comments, blank lines and the @ line after the marker vanish.
// The last data line has no line end, yet its output gets one.
const std::string kTrainingSet =
    "% grown by the learner\r\n"
    "@relation iris\r\n"
    "\r\n"
    "@attribute s real\r\n"
    "@attribute class {a,b}\r\n"
    "@DATA\r\n"
    "5.1,a, 1\r\n"
    "% a comment among the data\r\n"
    "6.2,b, 0.100000\r\n"
    "@after the marker\r\n"
    " \t\r\n"
    "7.0,a, 1.000000";

// The indented attribute line is header and data line at once.
const std::string kIndented = "@relation r\n  @attribute x {p,q}\n@data\n1,2,a, 1\n";

// The data marker has a trailing blank: every kept line is header, then the data lines again.
const std::string kNoMarker = "@relation r\n@data \n% c\n1,a, 1\n\n2,b, 0.100000\n";

// The input is listed again among the files expected afterwards, so the run must leave it
// unchanged.
CliCase success(const std::string& name, const std::string& text, const std::string& out) {
  return {name, "unweigh", {"in.arff"}, {{"in.arff", text}}, out, "", 0, {{"in.arff", text}}};
}

// The indented attribute line comes out whole in the header and then cut to "  @attribute x {p"
// among the data. Without a marker, "1,a, 1" likewise appears first whole and then as "1,a".
TEST(Unweigh, StripsTheWeightColumn) {
  const std::vector<CliCase> cases = {
      success("bootstrap set", kBootstrapSet,
              "@relation iris\n@attribute s real\n@attribute class {a,b}\n@data\n"
              "5.1,3.5,1.4,0.2,a\n4.9,3.0,1.4,0.2,b\n"),
      success("weighted training set", kTrainingSet,
              "@relation iris\n@attribute s real\n@attribute class {a,b}\n@DATA\n"
              "5.1,a\n6.2,b\n7.0,a\n"),
      success("indented header line", kIndented,
              "@relation r\n  @attribute x {p,q}\n@data\n  @attribute x {p\n1,2,a\n"),
      success("no data marker", kNoMarker,
              "@relation r\n@data \n1,a, 1\n2,b, 0.100000\n1,a\n2,b\n"),
      success("header only", "@relation r\n@data\n", "@relation r\n@data\n"),
  };
  for (const CliCase& c : cases) test::check(c);
}

TEST(Unweigh, Failures) {
  const std::string no_comma = "@relation r\n@data\n1,a, 1\n\nlonely\n2,b, 1\n";
  const std::vector<CliCase> cases = {
      {.name = "no argument",
       .program = "unweigh",
       .err = "Usage: " + test::program_path("unweigh") + " FILE\n",
       .status = 255},
      {.name = "missing FILE",
       .program = "unweigh",
       .arguments = {"in.arff"},
       .err = "Can't open input file in.arff\n",
       .status = 255},
      {.name = "empty FILE",
       .program = "unweigh",
       .arguments = {"in.arff"},
       .inputs = {{"in.arff", ""}},
       .err = "mmap error for input",
       .status = 1,
       .files = {{"in.arff", ""}}},
      // What was written before the line stays written.
      {.name = "data line without ','",
       .program = "unweigh",
       .arguments = {"in.arff"},
       .inputs = {{"in.arff", no_comma}},
       .out = "@relation r\n@data\n1,a\n",
       .err = "in.arff:5: no ',' before a weight column\n",
       .status = 1,
       .files = {{"in.arff", no_comma}}},
  };
  for (const CliCase& c : cases) test::check(c);
}

TEST(Unweigh, ReportsALostWrite) {
  test::TempDir dir;
  dir.write({{"in.arff", kBootstrapSet}});
  // The cd makes the relative name in.arff resolve and puts err into the temporary directory.
  // Writes to /dev/full fail with the "No space left on device" error expected below.
  std::string command =
      "cd '" + dir.path() + "' && '" + test::program_path("unweigh") + "' in.arff >/dev/full 2>err";
  int status = std::system(command.c_str());
  // std::system returns a wait status, and WEXITSTATUS has a meaning only after a normal exit, so
  // the test stops here otherwise.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(test::read_file(dir.path() + "/err"),
            "Write error on standard output: No space left on device\n");
}

}  // namespace
}  // namespace alkit
