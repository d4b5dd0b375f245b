// The committee active-learning loop, built as duoquery (two classes) and polyquery (any number).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output.hpp"
#include "predict.hpp"
#include "random.hpp"
#include "text.hpp"

namespace alkit {

enum class Committee { two_class, multi_class };

struct QueryArguments {
  int32_t committee_size;  // T; 0 or less: every example is an agreement
  std::string prediction_prefix;
  std::string stem;
};

struct QuerySummary {
  int64_t queried = 0;
  int64_t seen = 0;
};

// Reads T, the prediction prefix and the dataset stem; throws the usage Error (status 1) when
// fewer than three arguments are given.
QueryArguments parse_query_arguments(int argc, char** argv, Committee committee);

// The number of class values of the last attribute line before the data marker of text, read
// from its start. Throws Error (status 255) naming path when the header has no attribute line or
// the class attribute has no values.
int64_t count_header_class_values(std::string_view text, const std::string& path);

// One run of the loop, from start-up to the end of the stream set.
class QueryRun {
 public:
  // Start-up: opens the T prediction files and <stem>.bootstrap and maps <stem>.stream (polyquery:
  // and counts its class values); only once every input has passed does it make <stem>.im a copy
  // of <stem>.bootstrap, ended by a line end, opened for appending, and empty
  // <stem>.queries.dat. Throws Error on failure; a refused input leaves both as they were.
  QueryRun(Committee committee, const QueryArguments& arguments);

  // Walks the stream set, appends every queried example and runs the retrain script after
  // examples 1, 11, 21, ...; duoquery runs it once more at the end. Returns the counts.
  QuerySummary run(Rng& rng);

 private:
  struct Outputs {
    OutFile training_set;  // <stem>.im
    OutFile query_log;     // <stem>.queries.dat
  };
  // A descriptor closed by close() or when it goes out of scope.
  class Descriptor {
   public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    void close();

   private:
    int fd_;
  };
  static Descriptor open_bootstrap(const std::string& stem);
  // Opens and empties the outputs, copies bootstrap_ into <stem>.im and closes it.
  Outputs start_outputs(const std::string& stem);
  bool committee_disagrees();
  // Runs the retrain script; false when it could not be started.
  bool retrain(int64_t count);
  // Throws Error (status 255) when the training set or the query log no longer has its name, or
  // has been emptied or written to by another process.
  void check_outputs_in_place() const;

  // The inputs come before the outputs, so that every input is opened and checked before an
  // output is emptied.
  Committee committee_;
  std::vector<PredictionFile> predictions_;
  Descriptor bootstrap_;  // <stem>.bootstrap, closed once copied
  InputView stream_;
  int64_t highest_label_;
  Outputs outputs_;
  std::string script_;
  std::string experiment_directory_;
  std::string disagreement_suffix_;  // ", 0.100000\n"
  std::string agreement_suffix_;     // ", 1.000000\n"
};

// The whole program: returns its exit status.
int query_program(int argc, char** argv, Committee committee);

}  // namespace alkit
