// unweigh: writes a weighted dataset without its weight column.
#pragma once

#include <string_view>

#include "output.hpp"
#include "text.hpp"

namespace alkit {

// Writes the kept header lines of text, up to and including the data marker, to out.
void copy_header(std::string_view text, OutFile& out);

// Writes the header of input to out, then every data line of it cut before its last ','.
// Throws Error naming the file and line (status 1) for a data line without ','.
void unweigh(const InputView& input, OutFile& out);

// The unweigh program: returns its exit status.
int unweigh_program(int argc, char** argv);

}  // namespace alkit
