// One failure of a run: the single line the user sees on standard error.
#ifndef VELMORA_CLI_ERROR_H
#define VELMORA_CLI_ERROR_H

#include <stdexcept>
#include <string>

namespace cli {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace cli

#endif  // VELMORA_CLI_ERROR_H
