// What a name's extension or a file's first bytes say about its format, and
// the ffmpeg command that takes the formats the tool does not read or write.
#ifndef VELMORA_CLI_FORMATS_H
#define VELMORA_CLI_FORMATS_H

#include <string>

namespace cli {

// The extension of the name's last component, lower case and without its
// dot; "" where it has none (a leading dot, as in ".clip", is no extension).
std::string ExtensionOf(const std::string& name);

// Throws UsageError where OUTPUT's extension names a video or picture format
// the tool does not write (.mp4, .mkv, .jpg, ...), with the pipe through ffmpeg
// that makes it. Other names, and none, are written as Y4M or PNG.
void RefuseForeignOutput(const std::string& input, const std::string& output);

// What data that is neither Y4M nor PNG looks like: "an MP4 (ISO BMFF) file",
// "a JPEG picture", ..., "unknown data (it starts with zero bytes)".
std::string DescribeData(const std::string& first_bytes);

// The message for an input that is neither: what it looks like, what the tool
// reads, and the ffmpeg command that feeds it.
std::string ForeignInputMessage(const std::string& name, const std::string& first_bytes, bool suggest);

}  // namespace cli

#endif  // VELMORA_CLI_FORMATS_H
