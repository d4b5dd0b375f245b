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

// Tail of the message for a write that fails with ENOSPC, which is what Linux returns for each
// write to /dev/full. A case puts the name of the failed output in front, so the expected text is,
// for example, "Write error on d.stream: No space left on device".
const std::string kEnospc = ": No space left on device\n";

// The braced lists passed here copy each named case into the vector, so a case's options, links,
// fifos and locks must be set before the call. A change made to the variable afterwards would not
// reach the check.
void check_all(std::vector<CliCase> cases) {
  for (const CliCase& c : cases) test::check(c);
}

// carve with s = 0: with ALKIT_SEED=1 no draw is 0, so every example goes to the stream set.
const std::string kCarveHeader = "@relation r\n@attribute class {a,b}\n@data\n";
// Built from kCarveHeader while the globals are initialised, which runs from top to bottom within
// one source file. The header must therefore stay defined above this line.
const std::string kDataset = kCarveHeader + "x1,a\nx2,b\n";
// The total of 2 is the two example lines of kDataset, and 0 of them are in the bootstrap set
// because s is 0. The 10 matches the number of resamples that carved() lists; changing one means
// changing the other.
const std::string kCarveSummary = "Examples in the bootstrap set 0, total 2, classifiers 10\n";

// Every file of a finished carve of kDataset at FILE = stem + ".arff".
Files carved(const std::string& stem) {
  // With every example in the stream set, that file equals the input byte for byte, and the other
  // two sets hold the header alone.
  Files files = {{stem + ".arff", kDataset},
                 {stem + ".stream", kDataset},
                 {stem + ".bootstrap", kCarveHeader},
                 {stem + ".passive", kCarveHeader}};
  // The resamples are drawn from an empty bootstrap set, so each is just the header. The directory
  // goes in front of the whole stem: "my data/x y" gives "bootstrap/my data/x y-0.boot".
  for (int i = 0; i < 10; ++i) {
    files["bootstrap/" + stem + "-" + std::to_string(i) + ".boot"] = kCarveHeader;
  }
  return files;
}

TEST(ProgramFaults, CarveAndUnweigh) {
  const Files in = {{"d.arff", kDataset}};
  const std::vector<std::string> args = {"0", "d.arff"};
  // Losing the summary line still costs the run its exit status, although every output file is
  // expected to be complete by then.
  CliCase out_full{.name = "carve standard output full",
                   .program = "carve",
                   .arguments = args,
                   .inputs = in,
                   .err = "Write error on standard output" + kEnospc,
                   .status = 1,
                   .files = carved("d")};
  out_full.options.stdout_full = true;
  // "-> target" is how the expected files show a symbolic link, so the link itself must survive
  // the run. Resamples 0 to 2 and 4 to 9 and the three sets are expected whole: one failed output
  // does not cut the others short.
  CliCase resample_full{.name = "carve resample full",
                        .program = "carve",
                        .arguments = args,
                        .inputs = in,
                        .err = "Write error on bootstrap/d-3.boot" + kEnospc,
                        .status = 1,
                        .files = with(carved("d"), {{"bootstrap/d-3.boot", "-> /dev/full"}})};
  resample_full.links = {{"bootstrap/d-3.boot", "/dev/full"}};
  CliCase stream_full{.name = "carve stream set full",
                      .program = "carve",
                      .arguments = args,
                      .inputs = in,
                      .err = "Write error on d.stream" + kEnospc,
                      .status = 1,
                      .files = with(carved("d"), {{"d.stream", "-> /dev/full"}})};
  stream_full.links = {{"d.stream", "/dev/full"}};
  check_all({out_full, resample_full, stream_full});

  // A name ending in "/" stands for a directory. A directory and an empty file can both be opened
  // for reading but not mapped, so they fail one step later than a missing file, with another
  // message and status 1 instead of 255. In the last case no d.stream, d.bootstrap or d.passive is
  // left, because the resamples are opened before the three sets.
  check_all({
      {.name = "carve missing input",
       .program = "carve",
       .arguments = args,
       .err = "Can't open input file d.arff\n",
       .status = 255},
      {.name = "carve input is a directory",
       .program = "carve",
       .arguments = args,
       .inputs = {{"d.arff/", ""}},
       .err = "mmap error for input",
       .status = 1,
       .files = {{"d.arff/", ""}}},
      {.name = "carve empty input",
       .program = "carve",
       .arguments = args,
       .inputs = {{"d.arff", ""}},
       .err = "mmap error for input",
       .status = 1,
       .files = {{"d.arff", ""}}},
      {.name = "carve bootstrap is a file",
       .program = "carve",
       .arguments = args,
       .inputs = with(in, {{"bootstrap", ""}}),
       .err = "Can't open input file bootstrap/d-0.boot\n",
       .status = 255,
       .files = with(in, {{"bootstrap", ""}})},
  });

  // Odd bytes in FILE: the outputs are named from it byte for byte.
  for (const std::string stem : {"my data/x y", "-d", "--help", "a\nb", "\xff\xfe\xc3\xa9"}) {
    // The stems "-d" and "--help" give arguments that look like options but must be taken as file
    // names. The newline and the bytes that are not valid UTF-8 show that names are neither split
    // nor converted.
    Files files = {{stem + ".arff", kDataset}};
    // Only "my data/x y" contains a slash, hence the fixed directory name. The case supplies this
    // nested directory itself. It is absent from the expected files because a directory is listed
    // only while it is empty.
    if (stem.find('/') != std::string::npos) files["bootstrap/my data/"] = "";
    test::check({.name = "carve FILE " + stem,
                 .program = "carve",
                 .arguments = {"0", stem + ".arff"},
                 .inputs = files,
                 .out = kCarveSummary,
                 .files = carved(stem)});
  }

  // The pair shows the whole job of unweigh: the last field, ", 1", goes, and the header line and
  // the rest of the example stay as they are.
  const std::string weighted = "@data\nx1,a, 1\n";
  const std::string unweighted = "@data\nx1,a\n";
  CliCase unweigh_full{.name = "unweigh standard output full",
                       .program = "unweigh",
                       .arguments = {"w.im"},
                       .inputs = {{"w.im", weighted}},
                       .err = "Write error on standard output" + kEnospc,
                       .status = 1,
                       .files = {{"w.im", weighted}}};
  unweigh_full.options.stdout_full = true;
  check_all({
      unweigh_full,
      {.name = "unweigh missing input",
       .program = "unweigh",
       .arguments = {"w.im"},
       .err = "Can't open input file w.im\n",
       .status = 255},
      {.name = "unweigh input is a directory",
       .program = "unweigh",
       .arguments = {"w.im"},
       .inputs = {{"w.im/", ""}},
       .err = "mmap error for input",
       .status = 1,
       .files = {{"w.im/", ""}}},
      {.name = "unweigh empty input",
       .program = "unweigh",
       .arguments = {"w.im"},
       .inputs = {{"w.im", ""}},
       .err = "mmap error for input",
       .status = 1,
       .files = {{"w.im", ""}}},
  });
  // A hex escape in a C++ literal takes in every hex digit that follows it. "\xff.im" works
  // because "." is not one; a name such as "\xffab" would have to be split into two literals.
  for (const std::string path : {"-w.im", "-v", "a b\nc\xff.im"}) {
    test::check({.name = "unweigh FILE " + path,
                 .program = "unweigh",
                 .arguments = {path},
                 .inputs = {{path, weighted}},
                 .out = unweighted,
                 .files = {{path, weighted}}});
  }
}

TEST(ProgramFaults, Costing) {
  // Weights of 1: every sample takes every line, whatever the draws.
  const std::string weighted = "@data\nx1,a, 1\nx2,b, 1\n";
  // What one sample looks like when it takes every line: the weight field is dropped, as unweigh
  // does it, and the header line is kept.
  const std::string sample = "@data\nx1,a\nx2,b\n";
  const Files in = {{"w.im", weighted}, {"out/", ""}};
  const std::vector<std::string> args = {"w.im", "out", "3"};
  // There is no "out/" entry here, since the directory is no longer empty once the samples are in
  // it.
  const Files done = {{"w.im", weighted},
                      {"out/binary-0", sample},
                      {"out/binary-1", sample},
                      {"out/binary-2", sample}};
  // The failing sample is the middle one of three, so the case shows that both the sample before
  // it and the one after it are still completed.
  CliCase sample_full{.name = "costing sample full",
                      .program = "costing",
                      .arguments = args,
                      .inputs = in,
                      .err = "Write error on out/binary-1" + kEnospc,
                      .status = 1,
                      .files = with(done, {{"out/binary-1", "-> /dev/full"}})};
  sample_full.links = {{"out/binary-1", "/dev/full"}};
  // A missing input gives status 1 here, where carve and unweigh give 255. In the first three
  // input failures "out/" stays empty or untouched, so no sample may be created before the input
  // has been accepted. The output directory must already exist: "nodir" is reported and not
  // created.
  check_all({
      sample_full,
      {.name = "costing missing input",
       .program = "costing",
       .arguments = args,
       .inputs = without(in, "w.im"),
       .err = "Can't open input file w.im\n",
       .status = 1,
       .files = without(in, "w.im")},
      {.name = "costing input is a directory",
       .program = "costing",
       .arguments = args,
       .inputs = {{"w.im/", ""}, {"out/", ""}},
       .err = "mmap error for input",
       .status = 1,
       .files = {{"w.im/", ""}, {"out/", ""}}},
      {.name = "costing empty input",
       .program = "costing",
       .arguments = args,
       .inputs = with(in, {{"w.im", ""}}),
       .err = "mmap error for input",
       .status = 1,
       .files = with(in, {{"w.im", ""}})},
      {.name = "costing missing output directory",
       .program = "costing",
       .arguments = {"w.im", "nodir", "3"},
       .inputs = {{"w.im", weighted}},
       .err = "Failed to open nodir/binary-0 for writing\n",
       .status = 1,
       .files = {{"w.im", weighted}}},
      {.name = "costing output directory is a file",
       .program = "costing",
       .arguments = args,
       .inputs = {{"w.im", weighted}, {"out", ""}},
       .err = "Failed to open out/binary-0 for writing\n",
       .status = 1,
       .files = {{"w.im", weighted}, {"out", ""}}},
  });

  // Descriptors 0..2 and the input, then one per sample.
  constexpr int kRuns = 50;
  // soft and hard are the open-file limits the program starts under. A hard of 0 leaves it nothing
  // to raise the soft limit to, which is why the first row below expects room for 20 and not 50.
  struct Limit {
    long soft, hard;
    int room;  // samples the limit leaves room for; below kRuns, none is made
  };
  // Four descriptors are taken before the first sample. A limit of 24 leaves 20, too few for 50,
  // so the run is refused. A limit of 54 leaves exactly 50 and must pass, which pins the boundary.
  // With 10/54 the soft limit leaves only 6, so the run can succeed only if costing raises it to
  // the hard limit.
  for (const Limit& k :
       std::vector<Limit>{{4 + 20, 0, 20}, {4 + kRuns, 0, kRuns}, {10, 4 + kRuns, kRuns}}) {
    Files left = in;
    // The second half of the condition keeps the loop from running at all for a refused row. The
    // expected files are then just the inputs, with "out/" still empty: costing counts the room
    // before it creates any sample.
    for (int i = 0; i < kRuns && k.room == kRuns; ++i) {
      left["out/binary-" + std::to_string(i)] = sample;
    }
    if (k.room == kRuns) left.erase("out/");
    CliCase c{.name = "costing open files " + std::to_string(k.soft) + "/" + std::to_string(k.hard),
              .program = "costing",
              .arguments = {"w.im", "out", std::to_string(kRuns)},
              .inputs = in,
              .err = k.room == kRuns
                         ? ""
                         : "Can't hold 50 samples open: the open-file limit leaves room for " +
                               std::to_string(k.room) + "\n",
              .status = k.room == kRuns ? 0 : 1,
              .files = left};
    c.options.open_files = k.soft;
    c.options.open_files_hard = k.hard;
    test::check(c);
  }

  for (const auto& [input, directory] : std::vector<std::pair<std::string, std::string>>{
           {"-w x\n\xff.im", "-o\nd\xc3\xa9"}, {"-h x", "--version/"}}) {
    // The argument keeps its trailing slash, but the keys of the file maps are built from the name
    // without it. Otherwise "--version/" would give the key "--version//binary-0", which would not
    // match the file found.
    std::string dir =
        directory.back() == '/' ? directory.substr(0, directory.size() - 1) : directory;
    test::check({.name = "costing paths " + input,
                 .program = "costing",
                 .arguments = {input, directory, "1"},
                 .inputs = {{input, weighted}, {dir + "/", ""}},
                 .files = {{input, weighted}, {dir + "/binary-0", sample}}});
  }
}

TEST(ProgramFaults, Evaluators) {
  // Every member predicts 1 then 0 against the true label 1: one error in two examples, whatever
  // the draws of the vote.
  const std::string member = "1 1 0.5 1\n2 0 0.5 1\n";
  // The fields are the run number given as the last argument, the examples, the errors and the
  // error rate in percent: 7, then 2 examples, 1 error, and 100 * 1 / 2 = 50.000.
  const std::string line = "7 2 1 50.000\n";
  Files in;
  for (int i = 0; i < 3; ++i) in["r/binary-" + std::to_string(i) + ".predict"] = member;
  for (const std::string program : {"duovote", "polyvote"}) {
    // polyvote repeats its summary on standard error and duovote does not, so the expected text
    // depends on the program.
    const std::string err_line = program == "polyvote" ? line : "";
    const std::vector<std::string> args = {"r", "3", "7"};
    // Even for polyvote, standard error is expected to hold the write error alone: once standard
    // output has failed, the summary is not repeated there.
    CliCase out_full{.name = program + " standard output full",
                     .program = program,
                     .arguments = args,
                     .inputs = in,
                     .err = "Write error on standard output" + kEnospc,
                     .status = 1,
                     .files = in};
    out_full.options.stdout_full = true;
    // Unlike the mapped inputs of carve and costing, a directory in place of a member is reported
    // as a failure to open. An empty member 1 is an error because member 0 still has examples to
    // match. An empty file 0 is accepted as a run of no examples, and its rate of 0.0 / 0.0 prints
    // as "-nan"; the sign of that value depends on the processor.
    check_all({
        out_full,
        {.name = program + " missing member",
         .program = program,
         .arguments = args,
         .inputs = without(in, "r/binary-1.predict"),
         .err = "Failed to open r/binary-1.predict for reading\n",
         .status = 1,
         .files = without(in, "r/binary-1.predict")},
        {.name = program + " member is a directory",
         .program = program,
         .arguments = args,
         .inputs = with(without(in, "r/binary-1.predict"), {{"r/binary-1.predict/", ""}}),
         .err = "Failed to open r/binary-1.predict for reading\n",
         .status = 1,
         .files = with(without(in, "r/binary-1.predict"), {{"r/binary-1.predict/", ""}})},
        {.name = program + " empty member",
         .program = program,
         .arguments = args,
         .inputs = with(in, {{"r/binary-1.predict", ""}}),
         .err = "Error reading file 1\n",
         .status = 1,
         .files = with(in, {{"r/binary-1.predict", ""}})},
        {.name = program + " empty file 0",
         .program = program,
         .arguments = {"r", "1", "7"},
         .inputs = {{"r/binary-0.predict", ""}},
         .out = "7 0 0 -nan\n",
         .err = program == "polyvote" ? "7 0 0 -nan\n" : "",
         .files = {{"r/binary-0.predict", ""}}},
    });
    if (program == "polyvote") {
      // The summary on standard error is one of polyvote's outputs: its loss is a failure.
      CliCase err_full{.name = "polyvote standard error full",
                       .program = program,
                       .arguments = args,
                       .inputs = in,
                       .out = line,
                       .status = 1,
                       .files = in};
      err_full.options.stderr_full = true;
      test::check(err_full);
    }

    // Descriptors 0..2, then one per member.
    constexpr int kRuns = 30;
    Files big;
    for (int i = 0; i < kRuns; ++i) big["big/binary-" + std::to_string(i) + ".predict"] = member;
    // Unlike costing, the evaluators do not report how much room there is. They fail on the first
    // member that does not fit, so the row names that member.
    struct Limit {
      long soft, hard;
      int failing;  // the member that cannot be opened; kRuns: none
    };
    // No descriptor is held for an input here, so the base is 3 and not 4. With a limit of 19,
    // descriptors 3 to 18 hold members 0 to 15 and opening member 16 fails. With 10/33 only 7
    // members fit under the soft limit, so all 30 open only if the program raises it.
    for (const Limit& k :
         std::vector<Limit>{{3 + 16, 0, 16}, {3 + kRuns, 0, kRuns}, {10, 3 + kRuns, kRuns}}) {
      // All 30 members agree, so the vote is the same as for one member: 1 error in 2 examples.
      // The leading 1 is the run number passed as the last argument.
      const std::string summary = "1 2 1 50.000\n";
      CliCase c{
          .name = program + " open files " + std::to_string(k.soft) + "/" + std::to_string(k.hard),
          .program = program,
          .arguments = {"big", std::to_string(kRuns), "1"},
          .inputs = big,
          .out = k.failing == kRuns ? summary : "",
          .err = k.failing == kRuns ? (program == "polyvote" ? summary : "")
                                    : "Failed to open big/binary-" + std::to_string(k.failing) +
                                          ".predict for reading\n",
          .status = k.failing == kRuns ? 0 : 1,
          .files = big};
      c.options.open_files = k.soft;
      c.options.open_files_hard = k.hard;
      test::check(c);
    }

    for (const std::string directory : {"-my r\n\xff", "--help/"}) {
      // As in the costing paths, the slash is taken off for the map key only, and the program
      // still receives "--help/" as written.
      std::string dir =
          directory.back() == '/' ? directory.substr(0, directory.size() - 1) : directory;
      Files files = {{dir + "/binary-0.predict", member}};
      test::check({.name = program + " directory " + directory,
                   .program = program,
                   .arguments = {directory, "1", "7"},
                   .inputs = files,
                   .out = line,
                   .err = err_line,
                   .files = files});
    }
  }

  const Files solo = {{"p", member}};
  CliCase solo_full{.name = "soloscore standard output full",
                    .program = "soloscore",
                    .arguments = {"p", "7"},
                    .inputs = solo,
                    .err = "Write error on standard output" + kEnospc,
                    .status = 1,
                    .files = solo};
  solo_full.options.stdout_full = true;
  // soloscore reads a single prediction file and writes its line to standard output alone, so no
  // case expects the summary on standard error. An empty file counts as no examples, as file 0
  // does for the committee programs.
  check_all({
      solo_full,
      {.name = "soloscore missing file",
       .program = "soloscore",
       .arguments = {"p", "7"},
       .err = "Failed to open p for reading\n",
       .status = 1},
      {.name = "soloscore file is a directory",
       .program = "soloscore",
       .arguments = {"p", "7"},
       .inputs = {{"p/", ""}},
       .err = "Failed to open p for reading\n",
       .status = 1,
       .files = {{"p/", ""}}},
      {.name = "soloscore empty file",
       .program = "soloscore",
       .arguments = {"p", "7"},
       .inputs = {{"p", ""}},
       .out = "7 0 0 -nan\n",
       .files = {{"p", ""}}},
  });
  for (const std::string path : {"-p q\n\xff", "-hx"}) {
    test::check({.name = "soloscore file " + path,
                 .program = "soloscore",
                 .arguments = {path, "7"},
                 .inputs = {{path, member}},
                 .out = line,
                 .files = {{path, member}}});
  }
}

TEST(ProgramFaults, RefusedInputLeavesEarlierOutputs) {
  // Every input is opened and checked before any output is emptied, so an earlier run's outputs
  // survive a refused run byte for byte.
  const Files carve_outputs = without(carved("d"), "d.arff");
  const Files samples = {{"out/binary-0", "earlier 0\n"}, {"out/binary-1", "earlier 1\n"}};
  const std::vector<std::string> carve_args = {"0", "d.arff"};
  const std::vector<std::string> costing_args = {"w.im", "out", "2"};
  // The length is passed because a string built from the bare literal would end at the first NUL
  // byte. The comma after "\0" also matters: an octal digit there would become part of the escape.
  // The line follows a header of three lines in carve's case and of one line in costing's, hence
  // ":4:" and ":2:" in the messages.
  const std::string nul_line = std::string("x1\0,a, 1\n", 10);
  std::vector<CliCase> cases = {
      {.name = "carve input missing",
       .program = "carve",
       .arguments = carve_args,
       .inputs = carve_outputs,
       .err = "Can't open input file d.arff\n",
       .status = 255},
      {.name = "carve input is a directory",
       .program = "carve",
       .arguments = carve_args,
       .inputs = with(carve_outputs, {{"d.arff/", ""}}),
       .err = "mmap error for input",
       .status = 1},
      {.name = "carve input with a NUL byte",
       .program = "carve",
       .arguments = carve_args,
       .inputs = with(carve_outputs, {{"d.arff", kCarveHeader + nul_line}}),
       .err = "d.arff:4: NUL byte in the text\n",
       .status = 1},
      {.name = "costing input missing",
       .program = "costing",
       .arguments = costing_args,
       .inputs = samples,
       .err = "Can't open input file w.im\n",
       .status = 1},
      {.name = "costing input is a directory",
       .program = "costing",
       .arguments = costing_args,
       .inputs = with(samples, {{"w.im/", ""}}),
       .err = "mmap error for input",
       .status = 1},
      {.name = "costing input with a NUL byte",
       .program = "costing",
       .arguments = costing_args,
       .inputs = with(samples, {{"w.im", "@data\n" + nul_line}}),
       .err = "w.im:2: NUL byte in the text\n",
       .status = 1},
  };
  // The expected files are the inputs themselves, so any output that is created, emptied or
  // changed fails the case. The loop needs a non-const reference to fill this in.
  for (CliCase& c : cases) {
    c.files = c.inputs;
    test::check(c);
  }
}

TEST(ProgramFaults, OutputsAreComparedOnceTheyExist) {
  // A link whose target is absent names no file until an output creates it: every output is
  // opened (created) before any is emptied, and two names of one file are refused.
  Files created = {{"d.arff", kDataset}, {"d.stream", "earlier\n"}};
  for (int i = 0; i < 10; ++i) created["bootstrap/d-" + std::to_string(i) + ".boot"] = "";
  // Opening d.bootstrap creates it, and opening d.passive then reaches the same file through the
  // link. The two names differ, so the clash can be seen only by comparing the opened files.
  CliCase sets{.name = "carve passive set linked to the absent bootstrap set",
               .program = "carve",
               .arguments = {"0.5", "d.arff"},
               .inputs = {{"d.arff", kDataset}, {"d.stream", "earlier\n"}},
               .err = "Output files d.bootstrap and d.passive are the same file\n",
               .status = 255,
               .files = with(created, {{"d.bootstrap", ""}, {"d.passive", "-> d.bootstrap"}})};
  sets.links = {{"d.passive", "d.bootstrap"}};
  // Opening resample 3 creates resample 4 through the link, and opening resample 4 then finds a
  // file already held. The run stops there: 5 to 9 and the three sets are not expected, so each
  // output is compared as it is opened and not at the end.
  CliCase resamples{.name = "carve resample 3 linked to the absent resample 4",
                    .program = "carve",
                    .arguments = {"0.5", "d.arff"},
                    .inputs = {{"d.arff", kDataset}, {"bootstrap/d-0.boot", "earlier\n"}},
                    .err =
                        "Output files bootstrap/d-3.boot and bootstrap/d-4.boot are the same "
                        "file\n",
                    .status = 255,
                    .files = {{"d.arff", kDataset},
                              {"bootstrap/d-0.boot", "earlier\n"},
                              {"bootstrap/d-1.boot", ""},
                              {"bootstrap/d-2.boot", ""},
                              {"bootstrap/d-3.boot", "-> d-4.boot"},
                              {"bootstrap/d-4.boot", ""}}};
  // A relative link target is resolved from the directory that holds the link, so it is "d-4.boot"
  // without "bootstrap/".
  resamples.links = {{"bootstrap/d-3.boot", "d-4.boot"}};
  const std::string weighted = "@data\nx1,a, 1\n";
  // The same clash on the first pair: binary-1 is created through the link, and binary-2 is never
  // reached.
  CliCase samples{.name = "costing sample 0 linked to the absent sample 1",
                  .program = "costing",
                  .arguments = {"w.im", "s", "3"},
                  .inputs = {{"w.im", weighted}, {"s/", ""}},
                  .err = "Output files s/binary-0 and s/binary-1 are the same file\n",
                  .status = 1,
                  .files = {{"w.im", weighted}, {"s/binary-0", "-> binary-1"}, {"s/binary-1", ""}}};
  samples.links = {{"s/binary-0", "binary-1"}};
  check_all({sets, resamples, samples});
}

TEST(ProgramFaults, FifoOutputsNeverHang) {
  // Without a reader, an output FIFO is refused at once, before anything is emptied.
  CliCase resample{.name = "carve resample a FIFO without a reader",
                   .program = "carve",
                   .arguments = {"0", "d.arff"},
                   .inputs = {{"d.arff", kDataset}},
                   .err = "bootstrap/d-0.boot is a FIFO without a reader\n",
                   .status = 255,
                   .files = {{"d.arff", kDataset}, {"bootstrap/d-0.boot", "| fifo"}}};
  resample.fifos = {"bootstrap/d-0.boot"};
  const std::string weighted = "@data\nx1,a, 1\n";
  // binary-0 is opened before the FIFO is met and must still hold its earlier text, and binary-2
  // is not created.
  CliCase sample{
      .name = "costing sample a FIFO without a reader",
      .program = "costing",
      .arguments = {"w.im", "out", "3"},
      .inputs = {{"w.im", weighted}, {"out/binary-0", "earlier\n"}},
      .err = "out/binary-1 is a FIFO without a reader\n",
      .status = 1,
      .files = {{"w.im", weighted}, {"out/binary-0", "earlier\n"}, {"out/binary-1", "| fifo"}}};
  sample.fifos = {"out/binary-1"};
  // With a reader, it is written as a stream.
  CliCase read{.name = "carve stream set a FIFO with a reader",
               .program = "carve",
               .arguments = {"0", "d.arff"},
               .inputs = {{"d.arff", kDataset}},
               .out = kCarveSummary,
               .files = with(carved("d"), {{"d.stream", "| fifo " + kDataset}})};
  read.drained_fifos = {"d.stream"};
  check_all({resample, sample, read});
}

TEST(ProgramFaults, HostileEnvironment) {
  const Files in = {{"d.arff", kDataset}};
  const std::vector<std::string> args = {"0", "d.arff"};
  // Without descriptor 1 the first output would take it and receive the summary line.
  CliCase no_stdout{.name = "carve without standard output",
                    .program = "carve",
                    .arguments = args,
                    .inputs = in,
                    .files = carved("d")};
  no_stdout.options.closed = {1};
  // An earlier run's outputs, which a second run must leave as they are.
  Files earlier = carved("d");
  // The input keeps its real contents, so the refusal can come only from the lock. The marker text
  // in the other files would show any that the second run emptied.
  for (auto& [name, contents] : earlier) {
    if (name != "d.arff") contents = "earlier\n";
  }
  CliCase second_run{.name = "carve while another run holds the stem",
                     .program = "carve",
                     .arguments = args,
                     .inputs = earlier,
                     .err = "bootstrap/d-0.boot is in use by another run\n",
                     .status = 255,
                     .files = earlier};
  // The lock is held on the first resample, which is the first output carve opens, so the second
  // run is stopped before it touches anything else.
  second_run.locked = "bootstrap/d-0.boot";
  // costing takes the same lock on its first sample: two runs into one directory would mix
  // their samples line by line.
  const Files earlier_samples = {
      {"w.im", "@data\nx1,a, 1\n"}, {"out/binary-0", "earlier\n"}, {"out/binary-1", "earlier\n"}};
  CliCase second_costing{.name = "costing while another run holds the samples",
                         .program = "costing",
                         .arguments = {"w.im", "out", "2"},
                         .inputs = earlier_samples,
                         .err = "out/binary-0 is in use by another run\n",
                         .status = 1,
                         .files = earlier_samples};
  second_costing.locked = "out/binary-0";
  // Opening a FIFO for reading would normally wait for a writer. The run is expected to end by
  // itself with the mapping error, and to leave no outputs.
  CliCase fifo{.name = "carve on a FIFO",
               .program = "carve",
               .arguments = {"0.5", "f.arff"},
               .err = "mmap error for input",
               .status = 1,
               .files = {{"f.arff", "| fifo"}}};
  fifo.fifos = {"f.arff"};
  // Only the stream set reaches the limit (as does the message, were it longer).
  std::string big = kCarveHeader;
  // The header is 41 bytes and each example 5, so big is 41 + 10 * 5 = 91 bytes. Cut at 70, the
  // stream set keeps the header, five whole examples and the 4 bytes "x5,a" without a newline. The
  // header-only files stay under the limit.
  for (int i = 0; i < 10; ++i) big += "x" + std::to_string(i) + ",a\n";
  Files cut = with(carved("d"), {{"d.arff", big}, {"d.stream", big.substr(0, 70)}});
  CliCase size_limit{.name = "carve past the file-size limit",
                     .program = "carve",
                     .arguments = args,
                     .inputs = {{"d.arff", big}},
                     .err = "Write error on d.stream: File too large\n",
                     .status = 1,
                     .files = cut};
  // A write past this limit also raises SIGXFSZ, which ends a process by default. The expected
  // message and status 1 hold only if that signal is not left to do so.
  size_limit.options.file_size = 70;
  check_all({no_stdout, second_run, second_costing, fifo, size_limit});

  const std::string weighted = "@data\nx1,a, 1\nx2,b, 1\n";
  // Paths are formed as directory, "/" and file name, so an empty directory would turn "binary-0"
  // into "/binary-0" in the root directory. The argument is refused instead.
  const std::string empty_directory =
      "Empty directory argument: name a directory, \".\" for this one\n";
  // R of 99999999999 is read as atoi reads it.
  CliCase many_samples{
      .name = "costing more samples than open files",
      .program = "costing",
      .arguments = {"w.im", "out", "99999999999"},
      .inputs = {{"w.im", weighted}, {"out/", ""}},
      .err =
          "Can't hold 1215752191 samples open: the open-file limit leaves room for "
          "96\n",
      .status = 1,
      .files = {{"w.im", weighted}, {"out/", ""}}};
  many_samples.options.open_files = 100;
  check_all({
      {.name = "costing empty directory",
       .program = "costing",
       .arguments = {"w.im", "", "3"},
       .inputs = {{"w.im", weighted}},
       .err = empty_directory,
       .status = 1,
       .files = {{"w.im", weighted}}},
      many_samples,
      {.name = "duovote empty directory",
       .program = "duovote",
       .arguments = {"", "3", "1"},
       .err = empty_directory,
       .status = 1},
      {.name = "polyvote empty directory",
       .program = "polyvote",
       .arguments = {"", "3", "1"},
       .err = empty_directory,
       .status = 1},
  });

  // Every reader of prediction files, on one thread and on several: "\r\n", a lone "\r" and
  // "\n" each end a line, and the rest of a line far longer than the buffer is read past.
  const std::string member =
      "1 1 0.5 1\r2 0 0.5 1 " + std::string(300000, 'x') + "\r\n3 1 0.5 0\r4 1 0.5 1\n";
  const std::string line = "7 4 2 50.000\n";
  for (const char* threads : {"1", "2"}) {
    // The map is assigned to env as a whole, so the seed is set again here next to the thread
    // count. The results must be the same for both thread counts.
    const std::map<std::string, std::string> env = {{"ALKIT_SEED", "1"},
                                                    {"ALKIT_THREADS", threads}};
    Files committee;
    for (int i = 0; i < 3; ++i) committee["r/binary-" + std::to_string(i) + ".predict"] = member;
    for (const std::string program : {"duovote", "polyvote"}) {
      CliCase c{.name = program + " line ends, threads " + threads,
                .program = program,
                .arguments = {"r", "3", "7"},
                .inputs = committee,
                .out = line,
                .err = program == "polyvote" ? line : "",
                .files = committee};
      c.env = env;
      test::check(c);
    }
    CliCase solo{.name = std::string("soloscore line ends, threads ") + threads,
                 .program = "soloscore",
                 .arguments = {"p", "7"},
                 .inputs = {{"p", member}},
                 .out = line,
                 .files = {{"p", member}}};
    solo.env = env;
    test::check(solo);
  }
  // A device that never ends a line is rejected after one buffer of it.
  CliCase zeros{.name = "soloscore on /dev/zero",
                .program = "soloscore",
                .arguments = {"p", "1"},
                .err = "p:1: expected an index, a predicted label, a score and a true label\n",
                .status = 1,
                .files = {{"p", "-> /dev/zero"}}};
  zeros.links = {{"p", "/dev/zero"}};
  test::check(zeros);
}

}  // namespace
}  // namespace alkit
