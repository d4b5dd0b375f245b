/*
 * Runs the costing program and exits with the status it returns.
 */
#include "costing.hpp"

int main(int argc, char** argv) {
  return alkit::costing_program(argc, argv);
}
