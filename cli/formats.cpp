#include "cli/formats.h"

#include <algorithm>

#include "cli/error.h"
#include "cli/system.h"

namespace cli {
namespace {

bool IsVideoExtension(const std::string& ext) {
  static const char* const kVideo[] = {"mp4", "m4v", "mov", "qt", "mkv", "webm", "avi", "wmv", "asf", "flv",
                                       "f4v", "mpg", "mpeg", "m2v", "ts", "m2ts", "mts", "vob", "ogv", "3gp",
                                       "3g2", "mxf", "dv", "rm", "rmvb", "ivf", "nut", "yuv", "h264", "264",
                                       "h265", "265", "hevc", "av1", "obu", "gifv"};
  return std::find(std::begin(kVideo), std::end(kVideo), ext) != std::end(kVideo);
}

bool IsPictureExtension(const std::string& ext) {
  static const char* const kPictures[] = {"jpg", "jpeg", "jpe", "jfif", "tif", "tiff", "gif", "bmp",
                                          "webp", "avif", "heic", "heif", "jxl", "ppm", "pgm", "pnm",
                                          "tga", "exr", "dpx", "j2k", "jp2", "ico", "qoi"};
  return std::find(std::begin(kPictures), std::end(kPictures), ext) != std::end(kPictures);
}

// A name as a shell would take it back: quoted where it holds anything but
// the usual letters of a path.
std::string Quoted(const std::string& name) {
  const bool plain = std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return isalnum(c) || c >= 0x80 || std::string("._-/:+=,@%\\").find(static_cast<char>(c)) != std::string::npos;
  });
  if (plain && !name.empty()) return name;
  return "\"" + name + "\"";
}

// The command that brings INPUT to the tool: itself for Y4M and PNG, through
// ffmpeg for the rest.
std::string Feed(const std::string& input) {
  if (input == "-") return "… | velmora -";
  const std::string ext = ExtensionOf(input);
  if (ext == "y4m" || ext == "png") return "velmora " + Quoted(input);
  return "ffmpeg -i " + Quoted(input) + " -f yuv4mpegpipe - | velmora -";
}

}  // namespace

std::string ExtensionOf(const std::string& name) {
  const std::string base = LastPartOf(name);
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = base.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return ext;
}

void RefuseForeignOutput(const std::string& input, const std::string& output) {
  if (output == "-") return;
  // Names of other media formats only: any other name goes on as Y4M or PNG.
  const std::string ext = ExtensionOf(output);
  if (!IsVideoExtension(ext) && !IsPictureExtension(ext)) return;
  const std::string what = IsPictureExtension(ext) ? "a picture" : "video";
  throw UsageError("OUTPUT " + output + ": velmora writes only Y4M (.y4m) and PNG (.png), not ." + ext +
                   "; let ffmpeg make " + what + " of what it writes: " + Feed(input) + " - | ffmpeg -y -i - " +
                   Quoted(output));
}

std::string DescribeData(const std::string& b) {
  if (b.size() >= 8 && b.compare(4, 4, "ftyp") == 0) return "an MP4 (ISO BMFF) file";
  if (b.compare(0, 4, "\x1a\x45\xdf\xa3") == 0) return "a Matroska or WebM file";
  if (b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "AVI ") == 0) return "an AVI file";
  if (b.compare(0, 3, "\xff\xd8\xff") == 0) return "a JPEG picture";
  if (!b.empty() && std::all_of(b.begin(), b.end(), [](char c) { return c == '\0'; }))
    return "unknown data (it starts with zero bytes)";
  return "unknown data";
}

std::string ForeignInputMessage(const std::string& name, const std::string& first_bytes, bool suggest) {
  const std::string what = DescribeData(first_bytes);
  const std::string source = "ffmpeg -i " + (name == "standard input" ? std::string("IN") : Quoted(name));
  const bool picture = what == "a JPEG picture";
  const std::string feed = picture ? source + " -c:v png -f image2pipe - | velmora "
                                   : source + " -f yuv4mpegpipe - | velmora ";
  const std::string out = picture ? "- out.png" : "- - | ffmpeg -y -i - out.mp4";
  return name + ": not a Y4M stream or a PNG picture: it looks like " + what +
         ". velmora reads only Y4M and PNG; let ffmpeg decode it: " + feed + (suggest ? "--suggest -" : out);
}

}  // namespace cli
