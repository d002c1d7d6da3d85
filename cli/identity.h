// Which file a name or an open stream is, so that no output lands on an input.
#ifndef VELMORA_CLI_IDENTITY_H
#define VELMORA_CLI_IDENTITY_H

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace cli {

// What a name or an open stream leads to. Only regular files and FIFOs are
// identified: two runs may well share /dev/null or a terminal.
struct FileId {
  bool known = false;
  uint64_t volume = 0, index = 0, index_high = 0;
  bool operator==(const FileId& o) const {
    return known && o.known && volume == o.volume && index == o.index && index_high == o.index_high;
  }
};
FileId IdentifyPath(const std::string& path);
FileId IdentifyStream(FILE* f);

// Whether two names lead to one file: by identity where it exists (so that
// ./a, a and a hard link of a all count), and for names not yet made by the
// identity of their folder and the last part of the name.
bool NamesOneFile(const std::string& a, const std::string& b);

}  // namespace cli

#endif  // VELMORA_CLI_IDENTITY_H
