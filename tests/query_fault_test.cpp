// The learners under faults: full devices, too many open files, missing, unreadable and empty
// inputs, odd bytes in paths, and retrain scripts that misbehave. Every case checks the message,
// the exit status and every file left behind.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"
#include "query_model.hpp"

namespace alkit {
namespace {

using test::CliCase;
using test::Files;
using test::with;
using test::without;

const std::string kHeader = "@relation r\n@attribute class {a,b}\n@data\n";
const std::string kBootstrap = kHeader + "b1,a, 1\n";

struct Learner {
  std::string program;
  std::string script;  // the file in the working directory, run as ./script
  bool final_run;      // duoquery runs its script once more at the end, with the queried count
};
const std::vector<Learner> kLearners = {{"duoquery", "duoretrain", true},
                                        {"polyquery", "polyretrain", false}};

// The inputs of a run over `examples` stream examples with a committee of `members` (at least
// 2) that always disagrees: member 0 predicts 0, the others 1, so every example is queried with
// the weight 0.1 whatever the draws.
Files inputs(const std::string& stem, const std::string& prefix, int examples, int members = 2) {
  Files files;
  std::string stream = kHeader;
  std::string zero, one;
  for (int i = 1; i <= examples; ++i) {
    stream += "e" + std::to_string(i) + ",a\n";
    zero += std::to_string(i) + " 0\n";
    one += std::to_string(i) + " 1\n";
  }
  files[stem + ".stream"] = stream;
  files[stem + ".bootstrap"] = kBootstrap;
  for (int m = 0; m < members; ++m) {
    files[prefix + "-" + std::to_string(m) + ".boot.predict"] = m == 0 ? zero : one;
  }
  return files;
}

// The loop over the first `examples` examples of such a run.
test::QueryModel replay(int examples) {
  std::vector<std::string> lines;
  for (int i = 1; i <= examples; ++i) lines.push_back("e" + std::to_string(i) + ",a");
  return test::replay_queries(lines, std::vector<bool>(lines.size(), true), 1);
}

// The weighted training set after the first `queried` examples of such a run.
std::string training_set(int queried, const std::string& bootstrap = kBootstrap) {
  return bootstrap + replay(queried).appended;
}

// The query log and the "Before script" texts of a whole run of such a kind.
std::string query_log(int examples) {
  return replay(examples).log;
}
std::string before_script(const Learner& l, const std::string& directory, int examples) {
  return test::before_scripts(replay(examples), "./" + l.script, directory);
}

std::string summary(int examples) {
  return "Queried " + std::to_string(examples) + " out of " + std::to_string(examples) + "\n";
}

const std::vector<std::string> kArguments = {"2", "p", "s"};

TEST(LearnerFaults, FullDeviceNeverEndsInSuccess) {
  // Another program's lock on the device, as another run writing there holds, is none of these
  // runs' business: only a regular output is locked.
  const int device = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(device, 0);
  ASSERT_EQ(::flock(device, LOCK_EX), 0);
  for (const Learner& l : kLearners) {
    const Files in = inputs("s", "p", 2);
    const Files done = with(in, {{"s.im", training_set(2)}, {"s.queries.dat", "1 1\n"}});
    const std::string enospc = ": No space left on device\n";
    test::CliCase standard_output{
        .name = l.program + " standard output full",
        .program = l.program,
        .arguments = kArguments,
        .inputs = in,
        .err = before_script(l, ".", 2) + "Write error on standard output" + enospc,
        .status = 1,
        .files = done};
    standard_output.options.stdout_full = true;
    test::CliCase help{.name = l.program + " --help on a full standard output",
                       .program = l.program,
                       .arguments = {"--help"},
                       .err = "Write error on standard output" + enospc,
                       .status = 1};
    help.options.stdout_full = true;
    // Standard error cannot report its own loss: the run and its files are unharmed.
    test::CliCase standard_error{.name = l.program + " standard error full",
                                 .program = l.program,
                                 .arguments = kArguments,
                                 .inputs = in,
                                 .out = summary(2),
                                 .files = done};
    standard_error.options.stderr_full = true;
    test::CliCase training_copy{
        .name = l.program + " training set full during the copy",
        .program = l.program,
        .arguments = kArguments,
        .inputs = in,
        .err = "Can't copy s.bootstrap to s.im" + enospc,
        .status = 255,
        .files = with(in, {{"s.im", "-> /dev/full"}, {"s.queries.dat", ""}})};
    training_copy.links = {{"s.im", "/dev/full"}};
    const Files empty_bootstrap = with(in, {{"s.bootstrap", ""}});
    test::CliCase training_append{
        .name = l.program + " training set full at the first append",
        .program = l.program,
        .arguments = kArguments,
        .inputs = empty_bootstrap,
        .err = "Write error on s.im" + enospc,
        .status = 1,
        .files = with(empty_bootstrap, {{"s.im", "-> /dev/full"}, {"s.queries.dat", ""}})};
    training_append.links = {{"s.im", "/dev/full"}};
    test::CliCase log{
        .name = l.program + " query log full",
        .program = l.program,
        .arguments = kArguments,
        .inputs = in,
        .err = before_script(l, ".", 1) + "Write error on s.queries.dat" + enospc,
        .status = 1,
        .files = with(in, {{"s.im", training_set(1)}, {"s.queries.dat", "-> /dev/full"}})};
    log.links = {{"s.queries.dat", "/dev/full"}};
    // A size limit that the third appended example crosses: the part of it that fitted is cut
    // off again, and the limit is reported like a full device.
    const Files three = inputs("s", "p", 3);
    test::CliCase size_limit{
        .name = l.program + " training set past the file-size limit",
        .program = l.program,
        .arguments = kArguments,
        .inputs = three,
        .err = before_script(l, ".", 1) + "Write error on s.im: File too large\n",
        .status = 1,
        .files = with(three, {{"s.im", training_set(2)}, {"s.queries.dat", "1 1\n"}})};
    size_limit.options.file_size = static_cast<long>(training_set(3).size()) - 5;
    for (const CliCase& c :
         {standard_output, help, standard_error, training_copy, training_append, log, size_limit}) {
      test::check(c);
    }
  }
  ::close(device);
}

TEST(LearnerFaults, TooManyOpenFilesStopsAtTheFileThatFailed) {
  // Descriptors 0..2, then the 50 prediction files, the bootstrap set and the stream set's
  // mapping, all opened before the training set and the query log.
  constexpr int kMembers = 50;
  const std::vector<std::string> arguments = {std::to_string(kMembers), "p", "s"};
  for (const Learner& l : kLearners) {
    const Files in = inputs("s", "p", 2, kMembers);
    const Files done = with(in, {{"s.im", training_set(2)}, {"s.queries.dat", "1 1\n"}});
    struct Case {
      long soft, hard;
      std::string err;
      int status;
      Files files;
    };
    const std::vector<Case> cases = {
        {3 + kMembers - 1, 0, "Can't open input file p-49.boot.predict\n", 255, in},
        {3 + kMembers, 0, "Can't copy s.bootstrap to s.im: Too many open files\n", 255, in},
        {3 + kMembers + 1, 0, "Can't open input file s.stream\n", 255, in},
        {3 + kMembers + 2, 0, "Can't copy s.bootstrap to s.im: Too many open files\n", 255, in},
        {3 + kMembers + 3, 0, "Can't open append file s.queries.dat\n", 255,
         with(in, {{"s.im", ""}})},
        {3 + kMembers + 4, 0, before_script(l, ".", 2), 0, done},
        // The soft limit is raised to the hard one before the committee is opened.
        {20, 3 + kMembers + 4, before_script(l, ".", 2), 0, done},
    };
    for (const Case& k : cases) {
      CliCase c{.name = l.program + " open files " + std::to_string(k.soft) + "/" +
                        std::to_string(k.hard),
                .program = l.program,
                .arguments = arguments,
                .inputs = in,
                .out = k.status == 0 ? summary(2) : "",
                .err = k.err,
                .status = k.status,
                .files = k.files};
      c.options.open_files = k.soft;
      c.options.open_files_hard = k.hard;
      test::check(c);
    }
  }
}

TEST(LearnerFaults, MissingUnreadableAndEmptyInputs) {
  for (const Learner& l : kLearners) {
    const Files in = inputs("s", "p", 2);
    const Files started = with(in, {{"s.im", kBootstrap}, {"s.queries.dat", ""}});
    const std::vector<CliCase> cases = {
        {.name = "missing prediction file",
         .program = l.program,
         .arguments = kArguments,
         .inputs = without(in, "p-0.boot.predict"),
         .err = "Can't open input file p-0.boot.predict\n",
         .status = 255,
         .files = without(in, "p-0.boot.predict")},
        {.name = "prediction file is a directory",
         .program = l.program,
         .arguments = kArguments,
         .inputs = with(without(in, "p-1.boot.predict"), {{"p-1.boot.predict/", ""}}),
         .err = "Can't open input file p-1.boot.predict\n",
         .status = 255,
         .files = with(without(in, "p-1.boot.predict"), {{"p-1.boot.predict/", ""}})},
        {.name = "empty prediction file",
         .program = l.program,
         .arguments = kArguments,
         .inputs = with(in, {{"p-1.boot.predict", ""}}),
         .err = "Can't read from prediction file 1\n",
         .status = 255,
         .files = with(started, {{"p-1.boot.predict", ""}})},
        {.name = "missing bootstrap set",
         .program = l.program,
         .arguments = kArguments,
         .inputs = without(in, "s.bootstrap"),
         .err = "Can't copy s.bootstrap to s.im: No such file or directory\n",
         .status = 255,
         .files = without(in, "s.bootstrap")},
        {.name = "bootstrap set is a directory",
         .program = l.program,
         .arguments = kArguments,
         .inputs = with(without(in, "s.bootstrap"), {{"s.bootstrap/", ""}}),
         .err = "Can't copy s.bootstrap to s.im: Is a directory\n",
         .status = 255,
         .files = with(without(in, "s.bootstrap"), {{"s.bootstrap/", ""}})},
        {.name = "empty bootstrap set",
         .program = l.program,
         .arguments = kArguments,
         .inputs = with(in, {{"s.bootstrap", ""}}),
         .out = summary(2),
         .err = before_script(l, ".", 2),
         .files = with(
             in, {{"s.bootstrap", ""}, {"s.im", training_set(2, "")}, {"s.queries.dat", "1 1\n"}})},
        {.name = "missing stream set",
         .program = l.program,
         .arguments = kArguments,
         .inputs = without(in, "s.stream"),
         .err = "Can't open input file s.stream\n",
         .status = 255,
         .files = without(in, "s.stream")},
        {.name = "stream set is a directory",
         .program = l.program,
         .arguments = kArguments,
         .inputs = with(without(in, "s.stream"), {{"s.stream/", ""}}),
         .err = "mmap error for input",
         .status = 1,
         .files = with(without(in, "s.stream"), {{"s.stream/", ""}})},
        {.name = "empty stream set",
         .program = l.program,
         .arguments = kArguments,
         .inputs = with(in, {{"s.stream", ""}}),
         .err = "mmap error for input",
         .status = 1,
         .files = with(in, {{"s.stream", ""}})},
        {.name = "training set is a directory",
         .program = l.program,
         .arguments = kArguments,
         .inputs = with(in, {{"s.im/", ""}}),
         .err = "Can't copy s.bootstrap to s.im: Is a directory\n",
         .status = 255,
         .files = with(in, {{"s.im/", ""}})},
        {.name = "query log is a directory",
         .program = l.program,
         .arguments = kArguments,
         .inputs = with(in, {{"s.queries.dat/", ""}}),
         .err = "Can't open append file s.queries.dat\n",
         .status = 255,
         .files = with(in, {{"s.im", ""}, {"s.queries.dat/", ""}})},
    };
    for (CliCase c : cases) {
      c.name = l.program + " " + c.name;
      test::check(c);
    }
  }
}

TEST(LearnerFaults, PathsWithOddBytesReachFilesAndScriptUnchanged) {
  struct Case {
    std::string stem, prefix, directory;
  };
  const std::vector<Case> cases = {
      {"my data/the set", "pred dir/p q", "my data"},
      {"-x/-s", "-p", "-x"},
      {"--help", "--version", "."},
      {"a\nb/s\nt", "p\n", "a\nb"},
      {"d\xc3\xa9/\xff\xfe", "\x80p", "d\xc3\xa9"},
  };
  for (const Learner& l : kLearners) {
    for (const Case& k : cases) {
      Files in = inputs(k.stem, k.prefix, 11);
      in[l.script] = "#!/bin/sh\nprintf '[%s] [%s]\\n' \"$1\" \"$2\" >> args.log\n";
      std::string args = "[" + k.directory + "] [1]\n[" + k.directory + "] [11]\n";
      if (l.final_run) args += "[" + k.directory + "] [11]\n";
      CliCase c{.name = l.program + " stem " + k.stem,
                .program = l.program,
                .arguments = {"2", k.prefix, k.stem},
                .inputs = in,
                .out = summary(11),
                .err = before_script(l, k.directory, 11),
                .files = with(in, {{k.stem + ".im", training_set(11)},
                                   {k.stem + ".queries.dat", query_log(11)},
                                   {"args.log", args}})};
      c.executable = {l.script};
      test::check(c);
    }
  }
}

TEST(LearnerFaults, RetrainScriptThatMisbehavesChangesNothing) {
  struct Case {
    std::string name;
    std::string script;  // empty: no script at all
    bool executable;
    std::string out_per_run, err_per_run;  // what each run of the script writes, then its count
    Files logs;                            // files the script leaves
  };
  // The hanging script records the newest training line and the query log as it sees them
  // after its pause: the learner waits for it and has flushed the example before it starts.
  const std::string hang =
      "sleep 0.2\ntail -n 1 s.im >> seen.log\necho \"log: $(cat s.queries.dat | tr '\\n' ' ')\" "
      ">> seen.log\n";
  const std::vector<Case> cases = {
      {"fails", "exit 3\n", true, "", "", {}},
      {"is killed", "kill -9 $$\n", true, "", "", {}},
      {"does not exist", "", false, "", "", {}},
      {"is not executable", "echo never\n", false, "", "", {}},
      {"writes both streams", "echo \"out $2\"\necho \"err $2\" >&2\n", true, "out ", "err ", {}},
      {"hangs briefly", hang, true, "", "", {}},
  };
  for (const Learner& l : kLearners) {
    for (const Case& k : cases) {
      Files in = inputs("s", "p", 11);
      if (!k.script.empty()) in[l.script] = "#!/bin/sh\n" + k.script;
      std::string out, err;
      for (int seen : {1, 11}) {
        err += test::before_script("./" + l.script, ".", seen);
        if (!k.out_per_run.empty()) out += k.out_per_run + std::to_string(seen) + "\n";
        if (!k.err_per_run.empty()) err += k.err_per_run + std::to_string(seen) + "\n";
      }
      if (l.final_run) {
        if (!k.out_per_run.empty()) out += k.out_per_run + "11\n";
        if (!k.err_per_run.empty()) err += k.err_per_run + "11\n";
      }
      Files left = with(in, {{"s.im", training_set(11)}, {"s.queries.dat", query_log(11)}});
      if (k.script == hang) {
        std::string seen = "e1,a, 0.100000\nlog: \ne11,a, 0.100000\nlog: 1 1 \n";
        if (l.final_run) seen += "e11,a, 0.100000\nlog: 1 1 11 11 \n";
        left["seen.log"] = seen;
      }
      CliCase c{.name = l.program + " script " + k.name,
                .program = l.program,
                .arguments = kArguments,
                .inputs = in,
                .out = out + summary(11),
                .err = err,
                .files = left};
      if (k.executable) c.executable = {l.script};
      test::check(c);
    }
  }
}

TEST(LearnerFaults, ClosedStandardDescriptorsTakeNoOutput) {
  // T = 0 opens no prediction file, so the training set would be the first file to take a
  // closed descriptor 2 and receive the "Before script" texts.
  const std::vector<std::string> arguments = {"0", "x", "s"};
  for (const Learner& l : kLearners) {
    const Files in = inputs("s", "p", 21);
    test::TempDir reference;
    reference.write(in);
    const test::RunResult whole =
        test::run(l.program, arguments, reference.path(), {{"ALKIT_SEED", "1"}});
    ASSERT_EQ(whole.status, 0);
    const Files done = reference.read();
    for (const std::set<int>& closed : std::vector<std::set<int>>{{2}, {1, 2}, {0, 2}, {0, 1, 2}}) {
      std::string name = l.program + " closed";
      for (int fd : closed) name.append(" ").append(std::to_string(fd));
      CliCase c{.name = name,
                .program = l.program,
                .arguments = arguments,
                .inputs = in,
                .out = closed.count(1) ? "" : whole.out,
                .files = done};
      c.options.closed = closed;
      test::check(c);
    }
  }
}

TEST(LearnerFaults, RefusedBeforeAnythingChanges) {
  const std::string in_use = "s.im is in use by another run\n";
  for (const Learner& l : kLearners) {
    // An earlier run's outputs, which a refused run must leave as they are.
    const Files in =
        with(inputs("s", "p", 2), {{"s.im", training_set(1)}, {"s.queries.dat", "1 1\n"}});
    // An output made a link to an input is refused, naming both; so is a run on a stem whose
    // training set another run holds locked.
    struct Case {
      std::string name;
      std::string output, input;  // output made a link to input, when not empty
    };
    const std::vector<Case> cases = {
        {"training set is the bootstrap set", "s.im", "s.bootstrap"},
        {"training set is a prediction file", "s.im", "p-1.boot.predict"},
        {"query log is the stream set", "s.queries.dat", "s.stream"},
        {"query log is the training set", "s.queries.dat", "s.im"},
        {"a second run on the stem", "", ""},
    };
    const std::string same = "Output files s.im and s.queries.dat are the same file\n";
    for (const Case& k : cases) {
      CliCase c{.name = l.program + " " + k.name,
                .program = l.program,
                .arguments = kArguments,
                .inputs = in,
                .err = in_use,
                .status = 255,
                .files = in};
      if (k.output.empty()) {
        c.locked = "s.im";
      } else {
        c.inputs.erase(k.output);
        c.files[k.output] = "-> " + k.input;
        c.links = {{k.output, k.input}};
        c.err = k.input == "s.im"
                    ? same
                    : "Output file " + k.output + " is the input file " + k.input + "\n";
      }
      test::check(c);
    }
  }
}

TEST(LearnerFaults, RefusedInputLeavesEarlierOutputs) {
  // Every input (the prediction files, the bootstrap set, the stream set and its header) is
  // opened and checked before either output is emptied: an earlier run's training set and query
  // log survive a refused run byte for byte.
  const Files earlier =
      with(inputs("s", "p", 2), {{"s.im", training_set(1)}, {"s.queries.dat", "1 1\n"}});
  struct Case {
    std::string name;
    std::string input;
    Files faulty;  // what stands at input's path instead: nothing, a directory, other bytes
    std::string err;
    int status;
    bool multi_class_only = false;
  };
  const std::vector<Case> cases = {
      {"prediction file missing",
       "p-1.boot.predict",
       {},
       "Can't open input file p-1.boot.predict\n",
       255},
      {"prediction file is a directory",
       "p-1.boot.predict",
       {{"p-1.boot.predict/", ""}},
       "Can't open input file p-1.boot.predict\n",
       255},
      {"bootstrap set missing",
       "s.bootstrap",
       {},
       "Can't copy s.bootstrap to s.im: No such file or directory\n",
       255},
      {"bootstrap set is a directory",
       "s.bootstrap",
       {{"s.bootstrap/", ""}},
       "Can't copy s.bootstrap to s.im: Is a directory\n",
       255},
      {"stream set missing", "s.stream", {}, "Can't open input file s.stream\n", 255},
      {"stream set is a directory", "s.stream", {{"s.stream/", ""}}, "mmap error for input", 1},
      {"empty stream set", "s.stream", {{"s.stream", ""}}, "mmap error for input", 1},
      {"stream set with a NUL byte",
       "s.stream",
       {{"s.stream", kHeader + std::string("e1\0,a\n", 6)}},
       "s.stream:4: NUL byte in the text\n",
       1},
      {"class attribute without values",
       "s.stream",
       {{"s.stream", "@relation r\n@attribute class {}\n@data\ne1,a\n"}},
       "s.stream:2: the class attribute has no values\n",
       255,
       true},
  };
  for (const Learner& l : kLearners) {
    for (const Case& k : cases) {
      if (k.multi_class_only && l.program != "polyquery") continue;
      const Files in = with(without(earlier, k.input), k.faulty);
      test::check({.name = l.program + " " + k.name,
                   .program = l.program,
                   .arguments = kArguments,
                   .inputs = in,
                   .err = k.err,
                   .status = k.status,
                   .files = in});
    }
  }
}

TEST(LearnerFaults, OutputsAreComparedOnceTheyExist) {
  // A link whose target is absent names no file until an output creates it; every output is
  // opened (created) before any is emptied, and compared with the inputs and the other output.
  // An input linked to an absent output is a missing input, refused before any output is made.
  struct Case {
    std::string name;
    std::string link, target;
    std::string err;
    Files created;  // what the refused run leaves besides its inputs and the link
  };
  const std::string same = "Output files s.im and s.queries.dat are the same file\n";
  const std::vector<Case> cases = {
      {"query log linked to the absent training set",
       "s.queries.dat",
       "s.im",
       same,
       {{"s.im", ""}}},
      {"training set linked to the absent query log",
       "s.im",
       "s.queries.dat",
       same,
       {{"s.queries.dat", ""}}},
      {"stream set linked to the absent training set",
       "s.stream",
       "s.im",
       "Can't open input file s.stream\n",
       {}},
  };
  for (const Learner& l : kLearners) {
    for (const Case& k : cases) {
      const Files in = without(inputs("s", "p", 2), k.link);
      CliCase c{.name = l.program + " " + k.name,
                .program = l.program,
                .arguments = kArguments,
                .inputs = in,
                .err = k.err,
                .status = 255,
                .files = with(with(in, k.created), {{k.link, "-> " + k.target}})};
      c.links = {{k.link, k.target}};
      test::check(c);
    }
  }
}

TEST(LearnerFaults, BootstrapSetWithoutLastLineEndIsEndedInTheCopy) {
  // The first appended example starts a line of its own, whatever ended the bootstrap set.
  const std::string unended = kBootstrap.substr(0, kBootstrap.size() - 1);
  const std::string appended = replay(2).appended;
  for (const Learner& l : kLearners) {
    const Files in = inputs("s", "p", 2);
    CliCase file{.name = l.program + " bootstrap set without its last line end",
                 .program = l.program,
                 .arguments = kArguments,
                 .inputs = with(in, {{"s.bootstrap", unended}}),
                 .out = summary(2),
                 .err = before_script(l, ".", 2),
                 .files = with(in, {{"s.bootstrap", unended},
                                    {"s.im", kBootstrap + appended},
                                    {"s.queries.dat", "1 1\n"}})};
    // A lone '\r' ends a line for every reader: nothing is added.
    CliCase cr = file;
    cr.name = l.program + " bootstrap set ended by a lone CR";
    cr.inputs["s.bootstrap"] = cr.files["s.bootstrap"] = unended + "\r";
    cr.files["s.im"] = unended + "\r" + appended;
    // A FIFO whose writer stops mid-line.
    CliCase fifo = file;
    fifo.name = l.program + " bootstrap set from a FIFO whose writer stops mid-line";
    fifo.inputs = without(in, "s.bootstrap");
    fifo.fed_fifos = {{"s.bootstrap", unended}};
    fifo.files["s.bootstrap"] = "| fifo";
    for (const CliCase& c : {file, cr, fifo}) test::check(c);
  }
}

TEST(LearnerFaults, FifoOutputsNeverHang) {
  for (const Learner& l : kLearners) {
    const Files in = inputs("s", "p", 2);
    // Without a reader, refused at once, before anything is emptied.
    CliCase training{.name = l.program + " training set a FIFO without a reader",
                     .program = l.program,
                     .arguments = kArguments,
                     .inputs = in,
                     .err = "s.im is a FIFO without a reader\n",
                     .status = 255,
                     .files = with(in, {{"s.im", "| fifo"}})};
    training.fifos = {"s.im"};
    CliCase log{.name = l.program + " query log a FIFO without a reader",
                .program = l.program,
                .arguments = kArguments,
                .inputs = in,
                .err = "s.queries.dat is a FIFO without a reader\n",
                .status = 255,
                .files = with(in, {{"s.im", ""}, {"s.queries.dat", "| fifo"}})};
    log.fifos = {"s.queries.dat"};
    // With a reader, the training set is written to it as a stream.
    CliCase read{
        .name = l.program + " training set a FIFO with a reader",
        .program = l.program,
        .arguments = kArguments,
        .inputs = in,
        .out = summary(2),
        .err = before_script(l, ".", 2),
        .files = with(in, {{"s.im", "| fifo " + training_set(2)}, {"s.queries.dat", "1 1\n"}})};
    read.drained_fifos = {"s.im"};
    for (const CliCase& c : {training, log, read}) test::check(c);
  }
}

// The first n lines of text, each with its line end.
std::string first_lines(const std::string& text, int n) {
  size_t end = 0;
  for (int i = 0; i < n; ++i) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

TEST(LearnerFaults, ScriptThatChangesTheFilesStopsTheRun) {
  struct Case {
    std::string name;
    std::string action;  // run by the script at its second run (11 examples seen)
    std::string err;
    int status;
    Files changed;  // files of a run stopped at example 11, as the action leaves them
    std::string removed = {};
    // A stream set of many pages by default, so that the rest of it lies past a new end.
    int examples = 2000;
  };
  const std::string replaced = "s.im was removed or replaced while the retrain script ran\n";
  const std::string stream = inputs("s", "p", 2000).at("s.stream");
  const std::string one_page = inputs("s", "p", 20).at("s.stream");
  std::string renamed = stream;
  renamed.replace(renamed.find("\ne12,") + 1, 1, "E");
  const std::vector<Case> cases = {
      {"edits the training set in place",
       "sed -i -e 's/e1,/E1,/' s.im",
       "s.im was removed or replaced while the retrain script ran\n",
       255,
       {{"s.im",
         kBootstrap + "E1,a, 0.100000\n" + training_set(11).substr(training_set(1).size())}}},
      {"removes the training set",
       "rm s.im",
       "s.im was removed or replaced while the retrain script ran\n",
       255,
       {},
       "s.im"},
      {"moves the query log away",
       "mv s.queries.dat moved",
       "s.queries.dat was removed or replaced while the retrain script ran\n",
       255,
       {{"moved", "1 1\n"}},
       "s.queries.dat"},
      // Emptied or written to in place, the files keep their names; their sizes tell.
      {"empties the training set in place", ": > s.im", replaced, 255, {{"s.im", ""}}},
      {"appends to the training set",
       "echo x >> s.im",
       replaced,
       255,
       {{"s.im", training_set(11) + "x\n"}}},
      {"appends to the query log",
       "echo x >> s.queries.dat",
       "s.queries.dat was removed or replaced while the retrain script ran\n",
       255,
       {{"s.queries.dat", "1 1\nx\n"}}},
      // The mapped stream set shrinks under the loop: the next line read shows it.
      {"empties the stream set",
       ": > s.stream",
       "s.stream changed while being read\n",
       1,
       {{"s.stream", ""}, {"s.queries.dat", query_log(11)}}},
      // Written anew (as carve writes it), the stream set is emptied and regrown: no read
      // faults, but the mapping shows other bytes, zeros past the new end in its last page.
      {"writes a shorter stream set anew",
       "head -n 20 s.stream > t; cat t > s.stream; rm t",
       "s.stream changed while being read\n",
       1,
       {{"s.stream", first_lines(stream, 20)}, {"s.queries.dat", query_log(11)}}},
      {"writes a shorter stream set of one page anew",
       "head -n 15 s.stream > t; cat t > s.stream; rm t",
       "s.stream changed while being read\n",
       1,
       {{"s.stream", first_lines(one_page, 15)}, {"s.queries.dat", query_log(11)}},
       {},
       20},
      // Of the same size, only the modification time tells (the pause puts it past the
      // clock's tick after the stream set was written).
      {"writes the stream set anew with as many bytes",
       "sed -e 's/^e12,/E12,/' s.stream > t; sleep 0.05; cat t > s.stream; rm t",
       "s.stream changed while being read\n",
       1,
       {{"s.stream", renamed}, {"s.queries.dat", query_log(11)}}},
  };
  for (const Learner& l : kLearners) {
    for (const Case& k : cases) {
      Files in = inputs("s", "p", k.examples);
      in[l.script] = "#!/bin/sh\n[ \"$2\" != 11 ] || { " + k.action + "; }\n";
      const Files left = without(
          with(in, with({{"s.im", training_set(11)}, {"s.queries.dat", "1 1\n"}}, k.changed)),
          k.removed);
      CliCase c{.name = l.program + " script " + k.name,
                .program = l.program,
                .arguments = kArguments,
                .inputs = in,
                .err = before_script(l, ".", 11) + k.err,
                .status = k.status,
                .files = left};
      c.executable = {l.script};
      test::check(c);
    }
  }
}

TEST(LearnerFaults, PredictionLinesEndAtAnyLineEnd) {
  for (const Learner& l : kLearners) {
    Files in = inputs("s", "p", 11);
    // "\r\n", a lone "\r" and "\n" in turn, and a line whose ignored rest is far longer than
    // the buffer.
    std::string zero, one;
    const char* ends[] = {"\r\n", "\r", "\n"};
    for (int i = 1; i <= 11; ++i) {
      zero +=
          std::to_string(i) + " 0" + (i == 5 ? " " + std::string(300000, 'x') : "") + ends[i % 3];
      one += std::to_string(i) + " 1" + ends[(i + 1) % 3];
    }
    in["p-0.boot.predict"] = zero;
    in["p-1.boot.predict"] = one;
    test::check(
        {.name = l.program + " prediction line ends",
         .program = l.program,
         .arguments = kArguments,
         .inputs = in,
         .out = summary(11),
         .err = before_script(l, ".", 11),
         .files = with(in, {{"s.im", training_set(11)}, {"s.queries.dat", query_log(11)}})});
  }
}

}  // namespace
}  // namespace alkit
