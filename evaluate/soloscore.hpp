// soloscore: the error of one classifier from its prediction file.
#pragma once

namespace alkit {

// The whole program: returns its exit status.
int soloscore_program(int argc, char** argv);

}  // namespace alkit
