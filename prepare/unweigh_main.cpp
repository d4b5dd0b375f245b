/*
 * Runs the unweigh program and exits with the status it returns.
 */
#include "unweigh.hpp"

int main(int argc, char** argv) {
  return alkit::unweigh_program(argc, argv);
}
