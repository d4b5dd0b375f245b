// carve, unweigh, costing and the evaluators under faults: full devices, too many open files,
// missing, unreadable and empty inputs, and odd bytes in paths. Every case checks the message,
// the exit status and every file left behind.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"

namespace alkit {
namespace {

using test::CliCase;
using test::Files;
using test::with;
using test::without;

const std::string kEnospc = ": No space left on device\n";

void check_all(std::vector<CliCase> cases) {
  for (const CliCase& c : cases) test::check(c);
}

// carve with s = 0: with ALKIT_SEED=1 no draw is 0, so every example goes to the stream set.
const std::string kCarveHeader = "@relation r\n@attribute class {a,b}\n@data\n";
const std::string kDataset = kCarveHeader + "x1,a\nx2,b\n";
const std::string kCarveSummary = "Examples in the bootstrap set 0, total 2, classifiers 10\n";

// Every file of a finished carve of kDataset at FILE = stem + ".arff".
Files carved(const std::string& stem) {
  Files files = {{stem + ".arff", kDataset},
                 {stem + ".stream", kDataset},
                 {stem + ".bootstrap", kCarveHeader},
                 {stem + ".passive", kCarveHeader}};
  for (int i = 0; i < 10; ++i) {
    files["bootstrap/" + stem + "-" + std::to_string(i) + ".boot"] = kCarveHeader;
  }
  return files;
}

TEST(ProgramFaults, CarveAndUnweigh) {
  const Files in = {{"d.arff", kDataset}};
  const std::vector<std::string> args = {"0", "d.arff"};
  CliCase out_full{"carve standard output full",
                   "carve",
                   args,
                   in,
                   "",
                   "Write error on standard output" + kEnospc,
                   1,
                   carved("d")};
  out_full.options.stdout_full = true;
  CliCase resample_full{"carve resample full",
                        "carve",
                        args,
                        in,
                        "",
                        "Write error on bootstrap/d-3.boot" + kEnospc,
                        1,
                        with(carved("d"), {{"bootstrap/d-3.boot", "-> /dev/full"}})};
  resample_full.links = {{"bootstrap/d-3.boot", "/dev/full"}};
  CliCase stream_full{"carve stream set full",
                      "carve",
                      args,
                      in,
                      "",
                      "Write error on d.stream" + kEnospc,
                      1,
                      with(carved("d"), {{"d.stream", "-> /dev/full"}})};
  stream_full.links = {{"d.stream", "/dev/full"}};
  check_all({out_full, resample_full, stream_full});

  check_all({
      {"carve missing input", "carve", args, {}, "", "Can't open input file d.arff\n", 255, {}},
      {"carve input is a directory",
       "carve",
       args,
       {{"d.arff/", ""}},
       "",
       "mmap error for input",
       1,
       {{"d.arff/", ""}}},
      {"carve empty input",
       "carve",
       args,
       {{"d.arff", ""}},
       "",
       "mmap error for input",
       1,
       {{"d.arff", ""}}},
      {"carve bootstrap is a file", "carve", args, with(in, {{"bootstrap", ""}}), "",
       "Can't open input file bootstrap/d-0.boot\n", 255, with(in, {{"bootstrap", ""}})},
  });

  // Odd bytes in FILE: the outputs are named from it byte for byte.
  for (const std::string stem : {"my data/x y", "-d", "--help", "a\nb", "\xff\xfe\xc3\xa9"}) {
    Files files = {{stem + ".arff", kDataset}};
    if (stem.find('/') != std::string::npos) files["bootstrap/my data/"] = "";
    test::check({"carve FILE " + stem,
                 "carve",
                 {"0", stem + ".arff"},
                 files,
                 kCarveSummary,
                 "",
                 0,
                 carved(stem)});
  }

  const std::string weighted = "@data\nx1,a, 1\n";
  const std::string unweighted = "@data\nx1,a\n";
  CliCase unweigh_full{"unweigh standard output full",
                       "unweigh",
                       {"w.im"},
                       {{"w.im", weighted}},
                       "",
                       "Write error on standard output" + kEnospc,
                       1,
                       {{"w.im", weighted}}};
  unweigh_full.options.stdout_full = true;
  check_all({
      unweigh_full,
      {"unweigh missing input",
       "unweigh",
       {"w.im"},
       {},
       "",
       "Can't open input file w.im\n",
       255,
       {}},
      {"unweigh input is a directory",
       "unweigh",
       {"w.im"},
       {{"w.im/", ""}},
       "",
       "mmap error for input",
       1,
       {{"w.im/", ""}}},
      {"unweigh empty input",
       "unweigh",
       {"w.im"},
       {{"w.im", ""}},
       "",
       "mmap error for input",
       1,
       {{"w.im", ""}}},
  });
  for (const std::string path : {"-w.im", "-v", "a b\nc\xff.im"}) {
    test::check({"unweigh FILE " + path,
                 "unweigh",
                 {path},
                 {{path, weighted}},
                 unweighted,
                 "",
                 0,
                 {{path, weighted}}});
  }
}

TEST(ProgramFaults, Costing) {
  // Weights of 1: every sample takes every line, whatever the draws.
  const std::string weighted = "@data\nx1,a, 1\nx2,b, 1\n";
  const std::string sample = "@data\nx1,a\nx2,b\n";
  const Files in = {{"w.im", weighted}, {"out/", ""}};
  const std::vector<std::string> args = {"w.im", "out", "3"};
  const Files done = {{"w.im", weighted},
                      {"out/binary-0", sample},
                      {"out/binary-1", sample},
                      {"out/binary-2", sample}};
  CliCase sample_full{"costing sample full",
                      "costing",
                      args,
                      in,
                      "",
                      "Write error on out/binary-1" + kEnospc,
                      1,
                      with(done, {{"out/binary-1", "-> /dev/full"}})};
  sample_full.links = {{"out/binary-1", "/dev/full"}};
  check_all({
      sample_full,
      {"costing missing input", "costing", args, without(in, "w.im"), "",
       "Can't open input file w.im\n", 1, without(in, "w.im")},
      {"costing input is a directory",
       "costing",
       args,
       {{"w.im/", ""}, {"out/", ""}},
       "",
       "mmap error for input",
       1,
       {{"w.im/", ""}, {"out/", ""}}},
      {"costing empty input", "costing", args, with(in, {{"w.im", ""}}), "", "mmap error for input",
       1, with(in, {{"w.im", ""}})},
      {"costing missing output directory",
       "costing",
       {"w.im", "nodir", "3"},
       {{"w.im", weighted}},
       "",
       "Failed to open nodir/binary-0 for writing\n",
       1,
       {{"w.im", weighted}}},
      {"costing output directory is a file",
       "costing",
       args,
       {{"w.im", weighted}, {"out", ""}},
       "",
       "Failed to open out/binary-0 for writing\n",
       1,
       {{"w.im", weighted}, {"out", ""}}},
  });

  // Descriptors 0..2 and the input, then one per sample.
  constexpr int kRuns = 50;
  struct Limit {
    long soft, hard;
    int room;  // samples the limit leaves room for; below kRuns, none is made
  };
  for (const Limit& k :
       std::vector<Limit>{{4 + 20, 0, 20}, {4 + kRuns, 0, kRuns}, {10, 4 + kRuns, kRuns}}) {
    Files left = in;
    for (int i = 0; i < kRuns && k.room == kRuns; ++i) {
      left["out/binary-" + std::to_string(i)] = sample;
    }
    if (k.room == kRuns) left.erase("out/");
    CliCase c{"costing open files " + std::to_string(k.soft) + "/" + std::to_string(k.hard),
              "costing",
              {"w.im", "out", std::to_string(kRuns)},
              in,
              "",
              k.room == kRuns ? ""
                              : "Can't hold 50 samples open: the open-file limit leaves room for " +
                                    std::to_string(k.room) + "\n",
              k.room == kRuns ? 0 : 1,
              left};
    c.options.open_files = k.soft;
    c.options.open_files_hard = k.hard;
    test::check(c);
  }

  for (const auto& [input, directory] : std::vector<std::pair<std::string, std::string>>{
           {"-w x\n\xff.im", "-o\nd\xc3\xa9"}, {"-h x", "--version/"}}) {
    std::string dir =
        directory.back() == '/' ? directory.substr(0, directory.size() - 1) : directory;
    test::check({"costing paths " + input,
                 "costing",
                 {input, directory, "1"},
                 {{input, weighted}, {dir + "/", ""}},
                 "",
                 "",
                 0,
                 {{input, weighted}, {dir + "/binary-0", sample}}});
  }
}

TEST(ProgramFaults, Evaluators) {
  // Every member predicts 1 then 0 against the true label 1: one error in two examples, whatever
  // the draws of the vote.
  const std::string member = "1 1 0.5 1\n2 0 0.5 1\n";
  const std::string line = "7 2 1 50.000\n";
  Files in;
  for (int i = 0; i < 3; ++i) in["r/binary-" + std::to_string(i) + ".predict"] = member;
  for (const std::string program : {"duovote", "polyvote"}) {
    const std::string err_line = program == "polyvote" ? line : "";
    const std::vector<std::string> args = {"r", "3", "7"};
    CliCase out_full{program + " standard output full",          program, args, in, "",
                     "Write error on standard output" + kEnospc, 1,       in};
    out_full.options.stdout_full = true;
    check_all({
        out_full,
        {program + " missing member", program, args, without(in, "r/binary-1.predict"), "",
         "Failed to open r/binary-1.predict for reading\n", 1, without(in, "r/binary-1.predict")},
        {program + " member is a directory", program, args,
         with(without(in, "r/binary-1.predict"), {{"r/binary-1.predict/", ""}}), "",
         "Read error on r/binary-1.predict: Is a directory\n", 1,
         with(without(in, "r/binary-1.predict"), {{"r/binary-1.predict/", ""}})},
        {program + " empty member", program, args, with(in, {{"r/binary-1.predict", ""}}), "",
         "Error reading file 1\n", 1, with(in, {{"r/binary-1.predict", ""}})},
        {program + " empty file 0",
         program,
         {"r", "1", "7"},
         {{"r/binary-0.predict", ""}},
         "7 0 0 -nan\n",
         program == "polyvote" ? "7 0 0 -nan\n" : "",
         0,
         {{"r/binary-0.predict", ""}}},
    });
    if (program == "polyvote") {
      // The summary on standard error is one of polyvote's outputs: its loss is a failure.
      CliCase err_full{"polyvote standard error full", program, args, in, line, "", 1, in};
      err_full.options.stderr_full = true;
      test::check(err_full);
    }

    // Descriptors 0..2, then one per member.
    constexpr int kRuns = 30;
    Files big;
    for (int i = 0; i < kRuns; ++i) big["big/binary-" + std::to_string(i) + ".predict"] = member;
    struct Limit {
      long soft, hard;
      int failing;  // the member that cannot be opened; kRuns: none
    };
    for (const Limit& k :
         std::vector<Limit>{{3 + 16, 0, 16}, {3 + kRuns, 0, kRuns}, {10, 3 + kRuns, kRuns}}) {
      const std::string summary = "1 2 1 50.000\n";
      CliCase c{program + " open files " + std::to_string(k.soft) + "/" + std::to_string(k.hard),
                program,
                {"big", std::to_string(kRuns), "1"},
                big,
                k.failing == kRuns ? summary : "",
                k.failing == kRuns ? (program == "polyvote" ? summary : "")
                                   : "Failed to open big/binary-" + std::to_string(k.failing) +
                                         ".predict for reading\n",
                k.failing == kRuns ? 0 : 1,
                big};
      c.options.open_files = k.soft;
      c.options.open_files_hard = k.hard;
      test::check(c);
    }

    for (const std::string directory : {"-my r\n\xff", "--help/"}) {
      std::string dir =
          directory.back() == '/' ? directory.substr(0, directory.size() - 1) : directory;
      Files files = {{dir + "/binary-0.predict", member}};
      test::check({program + " directory " + directory,
                   program,
                   {directory, "1", "7"},
                   files,
                   line,
                   err_line,
                   0,
                   files});
    }
  }

  const Files solo = {{"p", member}};
  CliCase solo_full{"soloscore standard output full",           "soloscore", {"p", "7"}, solo, "",
                    "Write error on standard output" + kEnospc, 1,           solo};
  solo_full.options.stdout_full = true;
  check_all({
      solo_full,
      {"soloscore missing file",
       "soloscore",
       {"p", "7"},
       {},
       "",
       "Failed to open p for reading\n",
       1,
       {}},
      {"soloscore file is a directory",
       "soloscore",
       {"p", "7"},
       {{"p/", ""}},
       "",
       "Read error on p: Is a directory\n",
       1,
       {{"p/", ""}}},
      {"soloscore empty file",
       "soloscore",
       {"p", "7"},
       {{"p", ""}},
       "7 0 0 -nan\n",
       "",
       0,
       {{"p", ""}}},
  });
  for (const std::string path : {"-p q\n\xff", "-hx"}) {
    test::check({"soloscore file " + path,
                 "soloscore",
                 {path, "7"},
                 {{path, member}},
                 line,
                 "",
                 0,
                 {{path, member}}});
  }
}

TEST(ProgramFaults, HostileEnvironment) {
  const Files in = {{"d.arff", kDataset}};
  const std::vector<std::string> args = {"0", "d.arff"};
  // Without descriptor 1 the first output would take it and receive the summary line.
  CliCase no_stdout{"carve without standard output", "carve", args, in, "", "", 0, carved("d")};
  no_stdout.options.closed = {1};
  // An earlier run's outputs, which a second run must leave as they are.
  Files earlier = carved("d");
  for (auto& [name, contents] : earlier) {
    if (name != "d.arff") contents = "earlier\n";
  }
  CliCase second_run{"carve while another run holds the stem",        "carve", args,   earlier, "",
                     "bootstrap/d-0.boot is in use by another run\n", 255,     earlier};
  second_run.locked = "bootstrap/d-0.boot";
  CliCase fifo{"carve on a FIFO",      "carve", {"0.5", "f.arff"},     {}, "",
               "mmap error for input", 1,       {{"f.arff", "| fifo"}}};
  fifo.fifos = {"f.arff"};
  // Only the stream set reaches the limit (as does the message, were it longer).
  std::string big = kCarveHeader;
  for (int i = 0; i < 10; ++i) big += "x" + std::to_string(i) + ",a\n";
  Files cut = with(carved("d"), {{"d.arff", big}, {"d.stream", big.substr(0, 70)}});
  CliCase size_limit{"carve past the file-size limit",
                     "carve",
                     args,
                     {{"d.arff", big}},
                     "",
                     "Write error on d.stream: File too large\n",
                     1,
                     cut};
  size_limit.options.file_size = 70;
  check_all({no_stdout, second_run, fifo, size_limit});

  const std::string weighted = "@data\nx1,a, 1\nx2,b, 1\n";
  const std::string empty_directory =
      "Empty directory argument: name a directory, \".\" for this one\n";
  // R of 99999999999 is read as atoi reads it.
  CliCase many_samples{"costing more samples than open files",
                       "costing",
                       {"w.im", "out", "99999999999"},
                       {{"w.im", weighted}, {"out/", ""}},
                       "",
                       "Can't hold 1215752191 samples open: the open-file limit leaves room for "
                       "96\n",
                       1,
                       {{"w.im", weighted}, {"out/", ""}}};
  many_samples.options.open_files = 100;
  check_all({
      {"costing empty directory",
       "costing",
       {"w.im", "", "3"},
       {{"w.im", weighted}},
       "",
       empty_directory,
       1,
       {{"w.im", weighted}}},
      many_samples,
      {"duovote empty directory", "duovote", {"", "3", "1"}, {}, "", empty_directory, 1, {}},
      {"polyvote empty directory", "polyvote", {"", "3", "1"}, {}, "", empty_directory, 1, {}},
  });

  // Every reader of prediction files, on one thread and on several: "\r\n", a lone "\r" and
  // "\n" each end a line, and the rest of a line far longer than the buffer is read past.
  const std::string member =
      "1 1 0.5 1\r2 0 0.5 1 " + std::string(300000, 'x') + "\r\n3 1 0.5 0\r4 1 0.5 1\n";
  const std::string line = "7 4 2 50.000\n";
  for (const char* threads : {"1", "2"}) {
    const std::map<std::string, std::string> env = {{"ALKIT_SEED", "1"},
                                                    {"ALKIT_THREADS", threads}};
    Files committee;
    for (int i = 0; i < 3; ++i) committee["r/binary-" + std::to_string(i) + ".predict"] = member;
    for (const std::string program : {"duovote", "polyvote"}) {
      CliCase c{
          program + " line ends, threads " + threads, program, {"r", "3", "7"}, committee, line,
          program == "polyvote" ? line : "",          0,       committee};
      c.env = env;
      test::check(c);
    }
    CliCase solo{std::string("soloscore line ends, threads ") + threads,
                 "soloscore",
                 {"p", "7"},
                 {{"p", member}},
                 line,
                 "",
                 0,
                 {{"p", member}}};
    solo.env = env;
    test::check(solo);
  }
  // A device that never ends a line is rejected after one buffer of it.
  CliCase zeros{"soloscore on /dev/zero",
                "soloscore",
                {"p", "1"},
                {},
                "",
                "p:1: expected an index, a predicted label, a score and a true label\n",
                1,
                {{"p", "-> /dev/zero"}}};
  zeros.links = {{"p", "/dev/zero"}};
  test::check(zeros);
}

}  // namespace
}  // namespace alkit
