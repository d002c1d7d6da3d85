// Where a result goes: standard output, a device or FIFO written in place, or
// a temporary file beside the file it replaces, which takes its name only
// once it is complete.
#ifndef VELMORA_CLI_OUTPUT_H
#define VELMORA_CLI_OUTPUT_H

#include <stdio.h>

#include <string>

#ifndef _WIN32
struct stat;
#endif

namespace cli {

class Output {
 public:
  // path "-" is std_out; descriptor, where not -1, is the one that path
  // names (/dev/fd/3), written in place as std_out is. A symbolic link is
  // written through, to what it points to, and a loop of them refused; an
  // existing file keeps its permission bits, and its owner and group where
  // the system lets it, and one the user could not write is not replaced.
  // label goes before the path in messages ("preview "). Throws Error where
  // the output cannot be made.
  Output(const std::string& path, FILE* std_out, const std::string& label = "",
         int descriptor = -1);
  ~Output();  // removes the temporary file unless Commit succeeded
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  FILE* file() const { return file_; }
  // The name for messages: label and path as given, or "standard output".
  const std::string& name() const { return name_; }
  // Written in place: what a failed run wrote there stays, incomplete.
  bool in_place() const { return temp_.empty(); }
  // Flushes and, for a file, puts it on the disk, closes it and gives it
  // the requested name.
  void Commit();
  // Both committed, or where either fails, each name left with what it
  // held before (second may be null).
  static void CommitBoth(Output* first, Output* second);

 private:
  // The given descriptor, written in place (never on Windows); whether there was one.
  bool OpenDescriptor(int descriptor);
  void FindTarget(const std::string& path);  // target_: where the links lead
  // In place where the target is a device or a FIFO, else a temporary file
  // beside it that will replace it (the one it replaces: its owner and mode).
  void OpenTarget();
#ifdef _WIN32
  void CreateTemporary();
#else
  void CreateTemporary(const struct stat* replaced);
#endif
  void Finish();   // every byte written and, for a file, on the disk and closed
  void Publish();  // a finished file under its name
  // A second name for the file the output replaces, to put it back by; ""
  // where nothing is replaced or no such name can be made.
  std::string KeepReplaced();
  void PutBack(const std::string& kept);  // after Publish: the name as it was
  void Discard();

  std::string target_, temp_, name_;
  FILE* file_ = nullptr;
  bool owned_ = false;  // opened here, so closed here
  bool committed_ = false;
  bool replaces_ = false;  // a file of that name was there
  int slot_ = -1;          // in the table that an interrupt empties
  int kept_slot_ = -1;     // the same for the name KeepReplaced made
};

// Every way the process can be stopped from outside removes the temporary
// files first: the usual signals, and on Windows Ctrl-C, Ctrl-Break and the
// console's closing.
void RemoveTemporariesOnInterrupt();
// Removes every temporary file still open; safe in a signal handler.
void RemoveTemporariesNow();

}  // namespace cli

#endif  // VELMORA_CLI_OUTPUT_H
