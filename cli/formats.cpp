#include "cli/formats.h"

#include <algorithm>

#include "cli/error.h"
#include "cli/system.h"

namespace cli {
namespace {

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

}  // namespace

bool IsVideoExtension(const std::string& ext) {
  static const char* const kVideo[] = {
      "mp4",  "m4v", "mov", "qt",   "mkv",  "webm", "avi",  "wmv", "asf",  "flv", "f4v", "mpg",
      "mpeg", "m2v", "ts",  "m2ts", "mts",  "vob",  "ogv",  "3gp", "3g2",  "mxf", "dv",  "rm",
      "rmvb", "ivf", "nut", "yuv",  "h264", "264",  "h265", "265", "hevc", "av1", "obu", "gifv"};
  return std::find(std::begin(kVideo), std::end(kVideo), ext) != std::end(kVideo);
}

bool IsPictureExtension(const std::string& ext) {
  static const char* const kPictures[] = {
      "jpg", "jpeg", "jpe", "jfif", "tif", "tiff", "gif", "bmp", "webp", "avif", "heic", "heif",
      "jxl", "ppm",  "pgm", "pnm",  "tga", "exr",  "dpx", "j2k", "jp2",  "ico",  "qoi"};
  return std::find(std::begin(kPictures), std::end(kPictures), ext) != std::end(kPictures);
}

std::string ExtensionOf(const std::string& name) {
  const std::string base = LastPartOf(name);
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = base.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return ext;
}

bool IsCutPngSignature(const std::string& b) {
  return !b.empty() && b.size() < 8 && b.compare(0, b.size(), kPngSignature, b.size()) == 0;
}

void RefuseForeignOutput(const Options& o, Media input, bool output_is_input) {
  if (o.output == "-") return;
  // Names of other media formats only: any other name goes on as Y4M or PNG.
  const Media output = MediaOfName(o.output);
  if (output != Media::kVideo && output != Media::kPicture) return;
  const std::string what = output == Media::kPicture ? "a picture" : "video";
  throw UsageError("OUTPUT " + o.output + ": velmora writes only Y4M (.y4m) and PNG (.png), not ." +
                   ExtensionOf(o.output) + "; let ffmpeg make " + what + " of what it writes" +
                   (output_is_input ? ", into a new file, since OUTPUT is the INPUT" : "") +
                   Offered(o, PipeCommand(o, input, output, output_is_input)));
}

std::string DescribeData(const std::string& b) {
  if (b.size() >= 8 && b.compare(4, 4, "ftyp") == 0) return "an MP4 (ISO BMFF) file";
  if (b.compare(0, 4, "\x1a\x45\xdf\xa3") == 0) return "a Matroska or WebM file";
  if (b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "AVI ") == 0)
    return "an AVI file";
  if (b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0)
    return "a WebP picture";
  if (b.compare(0, 3, "\xff\xd8\xff") == 0) return "a JPEG picture";
  if (b.compare(0, 6, "GIF87a") == 0 || b.compare(0, 6, "GIF89a") == 0) return "a GIF picture";
  if (b.compare(0, 4, std::string("II*\0", 4)) == 0 ||
      b.compare(0, 4, std::string("MM\0*", 4)) == 0)
    return "a TIFF picture";
  if (!b.empty() && std::all_of(b.begin(), b.end(), [](char c) { return c == '\0'; }))
    return "unknown data (it starts with zero bytes)";
  return "unknown data";
}

Media MediaOfData(const std::string& first_bytes) {
  const std::string what = DescribeData(first_bytes);
  return what.size() > 8 && what.compare(what.size() - 8, 8, " picture") == 0 ? Media::kPicture
                                                                              : Media::kVideo;
}

std::string ForeignInputMessage(const Options& o, const std::string& name,
                                const std::string& first_bytes, bool output_is_input) {
  const Media input = MediaOfData(first_bytes);
  return name + ": not a Y4M stream or a PNG picture: it looks like " + DescribeData(first_bytes) +
         ". velmora reads only Y4M and PNG; let ffmpeg " +
         (input == Media::kPicture && (o.suggest || ExtensionOf(o.output) != "y4m")
              ? "turn it into PNG"
              : "decode it") +
         Offered(o, PipeCommand(o, input, o.suggest ? Media::kY4m : MediaOfName(o.output),
                                output_is_input));
}

}  // namespace cli
