// Where a result goes: standard output, a device or FIFO written in place, or
// a temporary file beside the file it replaces, which takes its name only
// once it is complete.
#ifndef VELMORA_CLI_OUTPUT_H
#define VELMORA_CLI_OUTPUT_H

#include <stdio.h>

#include <string>

namespace cli {

class Output {
 public:
  // path "-" is std_out. A symbolic link is written through, to what it
  // points to; an existing file keeps its permission bits, and one the user
  // could not write is not replaced. label goes before the path in messages
  // ("preview "). Throws Error where the output cannot be made.
  Output(const std::string& path, FILE* std_out, const std::string& label = "");
  ~Output();  // removes the temporary file unless Commit succeeded
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  FILE* file() const { return file_; }
  // The name for messages: label and path as given, or "standard output".
  const std::string& name() const { return name_; }
  // Written in place: what a failed run wrote there stays, incomplete.
  bool in_place() const { return temp_.empty(); }
  // Flushes and, for a file, closes it and gives it the requested name.
  void Commit();

 private:
  void Discard();

  std::string target_, temp_, name_;
  FILE* file_ = nullptr;
  bool owned_ = false;  // opened here, so closed here
  bool committed_ = false;
  int slot_ = -1;  // in the table that an interrupt empties
};

// Every way the process can be stopped from outside removes the temporary
// files first: the usual signals, and on Windows Ctrl-C, Ctrl-Break and the
// console's closing.
void RemoveTemporariesOnInterrupt();
// Removes every temporary file still open; safe in a signal handler.
void RemoveTemporariesNow();

}  // namespace cli

#endif  // VELMORA_CLI_OUTPUT_H
