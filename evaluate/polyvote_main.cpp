/*
 * Runs the committee vote under the plurality rule and returns its exit status.
 */
#include "vote.hpp"

int main(int argc, char** argv) {
  return alkit::vote_program(argc, argv, alkit::Vote::plurality);
}
