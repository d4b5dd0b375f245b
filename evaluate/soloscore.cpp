#include "score.hpp"

int main(int argc, char** argv) {
  return alkit::score_program(argc, argv);
}
