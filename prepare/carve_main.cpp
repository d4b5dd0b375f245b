/*
 * Runs the carve program and exits with the status it returns.
 */
#include "carve.hpp"

int main(int argc, char** argv) {
  return alkit::carve_program(argc, argv);
}
