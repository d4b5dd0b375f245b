/*
 * Passes the command line to the single-classifier scorer and returns its exit status.
 */
#include "soloscore.hpp"

int main(int argc, char** argv) {
  return alkit::soloscore_program(argc, argv);
}
