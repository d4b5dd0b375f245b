/*
 * Goes over the mapped input twice: copy_header takes the header lines in one pass, then unweigh
 * starts again at the top and writes the data lines without their last column. unweigh_program
 * maps the file, hands the writes to another thread when it may use one, and closes the output
 * last.
 */
#include "unweigh.hpp"

#include <algorithm>

#include "error.hpp"
#include "program.hpp"
#include "rules.hpp"

namespace alkit {

namespace {

const ProgramInfo kUnweigh = {
    "unweigh", "FILE",
    "Writes the weighted dataset FILE to standard output without its weight column: the\n"
    "header, then every data line cut before its last ','. Comment and blank lines are\n"
    "dropped.\n",
    Randomness::none};

}  // namespace

void copy_header(std::string_view text, OutFile& out) {
  Cursor cursor(text);
  read_header(cursor, [&](std::string_view line, uint64_t) { out.write_line(line); });
}

void unweigh(const InputView& input, OutFile& out) {
  copy_header(input.text(), out);
  // A fresh cursor from the first line keeps line_number equal to the line's place in the file, as
  // the error message needs.
  Cursor cursor(input.text());
  std::string_view line;
  uint64_t line_number = 0;
  while (sgets(line, cursor)) {
    ++line_number;
    if (!is_data_line(line)) continue;
    // The last comma counts: "5.1,a, 1" becomes "5.1,a".
    size_t comma = line.rfind(',');
    if (comma == std::string_view::npos) {
      throw line_error(input.path(), line_number, "no ',' before a weight column", kError);
    }
    out.write_line(line.substr(0, comma));
  }
}

int unweigh_program(int argc, char** argv) {
  return run_program(kUnweigh, argc, argv, [](const Startup& startup) {
    if (startup.argc < 2) throw_usage(startup.argv[0], kUnweigh, kFailure);
    InputView input = map_input(startup.argv[1], kFailure, startup.threads);
    // One output, so one thread to write it.
    WriteBehind writer(std::min(1, startup.threads - 1));
    // Declared after writer, so destroyed before it.
    OutFile out = OutFile::standard_output(size_t{1} << 20);
    out.hand_writes_to(writer);
    unweigh(input, out);
    out.close();
  });
}

}  // namespace alkit
