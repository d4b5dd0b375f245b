// Starting the one child process of the system.
#pragma once

#include <string>
#include <vector>

namespace alkit {

// Runs the program at path with the given arguments (argv[0] is path), without a command
// interpreter, and waits for it to end. Returns true when it ran; false when it could not be
// started, which is checked first without starting a process. Its exit status is not looked at.
bool run_and_wait(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace alkit
