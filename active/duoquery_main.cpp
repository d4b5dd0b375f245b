/*
 * Runs the shared query loop with a two-class committee.
 */
#include "query.hpp"

int main(int argc, char** argv) {
  return alkit::query_program(argc, argv, alkit::Committee::two_class);
}
