// Where a result goes: standard output, or a temporary file beside the
// requested one that takes its name only once it is complete.
#ifndef VELMORA_CLI_OUTPUT_H
#define VELMORA_CLI_OUTPUT_H

#include <stdio.h>

#include <string>

namespace cli {

class Output {
 public:
  // path "-" is std_out. A path that names a device or a FIFO is written in
  // place, like standard output. Throws Error where it cannot be created.
  Output(const std::string& path, FILE* std_out);
  ~Output();  // removes the temporary file unless Commit succeeded
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  FILE* file() const { return file_; }
  // The name for messages: the requested path, or "standard output".
  const std::string& name() const { return name_; }
  // Written in place: what a failed run wrote there stays, incomplete.
  bool in_place() const { return temp_.empty(); }
  // Flushes and, for a file, closes it and gives it the requested name.
  void Commit();

 private:
  std::string path_, temp_, name_;
  FILE* file_ = nullptr;
  bool owned_ = false;  // opened here, so closed here
  bool committed_ = false;
};

// Removes every temporary file still open when the user interrupts the run.
void RemoveTemporariesOnInterrupt();

}  // namespace cli

#endif  // VELMORA_CLI_OUTPUT_H
