// Failures of the library: one message line and the exit status the program gives for it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace alkit {

// Thrown by library code; a program's main prints what() verbatim to standard error and
// exits with status(). The message carries its own line end (a few fixed messages have none).
class Error : public std::runtime_error {
 public:
  Error(std::string message, int status)
      : std::runtime_error(std::move(message)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Error "<path>:<line>: <problem>\n", for a fault at a numbered line of a file.
Error line_error(const std::string& path, uint64_t line, const std::string& problem, int status);

// Message for an operating-system failure on a file: "<what> <path>: <strerror(errnum)>\n".
std::string system_message(const std::string& what, const std::string& path, int errnum);

// Writes text to standard error unbuffered; failures there cannot be reported anywhere.
void write_stderr(const std::string& text);

// Reports the exception being handled as one line on standard error and returns its exit
// status: alkit::Error its own, memory exhaustion and anything else 1.
int report_current_exception();

// Runs body and returns its exit status; every exception is reported here, in one place.
template <class Body>
int guarded(Body&& body) {
  try {
    return body();
  } catch (...) {
    return report_current_exception();
  }
}

}  // namespace alkit
