// What a name's extension or a file's first bytes say about its format, and
// the messages that take the formats the tool does not read or write to
// ffmpeg.
#ifndef VELMORA_CLI_FORMATS_H
#define VELMORA_CLI_FORMATS_H

#include <string>

#include "cli/commands.h"
#include "cli/options.h"

namespace cli {

// The extension of the name's last component, lower case and without its
// dot; "" where it has none (a leading dot, as in ".clip", is no extension).
std::string ExtensionOf(const std::string& name);
// Extensions of the video and picture formats that ffmpeg reads and writes.
bool IsVideoExtension(const std::string& ext);
bool IsPictureExtension(const std::string& ext);

// Whether the bytes are the start of a PNG signature cut short.
bool IsCutPngSignature(const std::string& first_bytes);

// What data that is neither Y4M nor PNG looks like: "an MP4 (ISO BMFF) file",
// "a JPEG picture", ..., "unknown data (it starts with zero bytes)".
std::string DescribeData(const std::string& first_bytes);
// How ffmpeg takes it: as a picture or as video.
Media MediaOfData(const std::string& first_bytes);

// Throws UsageError where o's OUTPUT names a video or picture format the tool
// does not write (.mp4, .mkv, .jpg, ...), with the pipe through ffmpeg that
// makes it from an INPUT of that kind. output_is_input: OUTPUT is the INPUT's
// file. Other names, and none, are written as Y4M or PNG.
void RefuseForeignOutput(const Options& o, Media input, bool output_is_input);

// The message for an input that is neither: what it looks like, what the tool
// reads, and the command that feeds it through ffmpeg.
std::string ForeignInputMessage(const Options& o, const std::string& name,
                                const std::string& first_bytes, bool output_is_input);

}  // namespace cli

#endif  // VELMORA_CLI_FORMATS_H
