// One failure of a run: the single line the user sees on standard error.
#ifndef VELMORA_CLI_ERROR_H
#define VELMORA_CLI_ERROR_H

#include <stdexcept>
#include <string>

namespace cli {

// A run that failed: exit status 1.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A command line that cannot be run as given, found before anything is
// written: exit status 2.
class UsageError : public Error {
 public:
  explicit UsageError(const std::string& message) : Error(message) {}
};

}  // namespace cli

#endif  // VELMORA_CLI_ERROR_H
