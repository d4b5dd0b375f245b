/*
 * Builds error messages that end in a newline and turns a caught exception into one message on
 * standard error plus an exit status.
 */
#include "error.hpp"

#include <unistd.h>

#include <cstring>
#include <new>

#include "write.hpp"

namespace alkit {

Error line_error(const std::string& path, uint64_t line, const std::string& problem, int status) {
  return Error(path + ":" + std::to_string(line) + ": " + problem + "\n", status);
}

std::string system_message(const std::string& what, const std::string& path, int errnum) {
  return what + " " + path + ": " + std::strerror(errnum) + "\n";
}

void write_stderr(const std::string& text) {
  write_fully(STDERR_FILENO, text.data(), text.size());
}

int report_current_exception() {
  try {
    // Rethrows the exception being handled so the clauses below sort it by type; Error comes
    // before its base std::exception, which would otherwise hide its status.
    throw;
  } catch (const Error& e) {
    write_stderr(e.what());
    return e.status();
  } catch (const std::bad_alloc&) {
    write_stderr("Out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    write_stderr(std::string(e.what()) + "\n");
    return 1;
  } catch (...) {
    write_stderr("Unexpected failure\n");
    return 1;
  }
}

}  // namespace alkit
