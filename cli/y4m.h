// YUV4MPEG2 streams: the header and frame lines are kept as read, so that the
// output carries every parameter of the input.
#ifndef VELMORA_CLI_Y4M_H
#define VELMORA_CLI_Y4M_H

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/io.h"

namespace cli {

enum class Chroma { k444, k422, k420 };

struct Y4mFormat {
  int w = 0, h = 0;
  Chroma chroma = Chroma::k420;
  int depth = 8;       // 8, 10, 12 or 16 bits a sample
  std::string colour;  // the C tag's value as written ("" when absent)
  std::string header;  // the header line without its newline
  int chroma_w() const { return chroma == Chroma::k444 ? w : (w + 1) / 2; }
  int chroma_h() const { return chroma == Chroma::k420 ? (h + 1) / 2 : h; }
  size_t FrameBytes() const;
  std::string Describe() const;  // "1920x1080 4:2:0 8-bit"
};

// One frame's three planes; every depth is held in 16-bit samples, or, in a
// packed frame of an 8-bit stream, in `bytes` as the file holds them (Y, then
// Cb, then Cr), so that reading and writing copy nothing on their way.
struct YuvFrame {
  int w = 0, h = 0, cw = 0, ch = 0;
  std::vector<uint16_t> y, cb, cr;
  std::vector<uint8_t> bytes;
  bool packed() const { return !bytes.empty(); }
  const uint8_t* y8() const { return bytes.data(); }
  const uint8_t* cb8() const { return bytes.data() + static_cast<size_t>(w) * h; }
  const uint8_t* cr8() const { return cb8() + static_cast<size_t>(cw) * ch; }
  uint8_t* y8() { return bytes.data(); }
  uint8_t* cb8() { return bytes.data() + static_cast<size_t>(w) * h; }
  uint8_t* cr8() { return cb8() + static_cast<size_t>(cw) * ch; }
};

// A frame of the format's size, its samples zero; packed where asked and the
// stream is 8-bit.
YuvFrame FrameOf(const Y4mFormat& f, bool packed = false);

// Parses a header line (without its newline); throws Error naming the source.
Y4mFormat ParseY4mHeader(const std::string& line, const std::string& name);

class Y4mReader {
 public:
  // Reads the header; throws Error naming the source where it is not Y4M.
  explicit Y4mReader(ByteSource& in);
  // prefix: the bytes already taken from in to tell the format.
  Y4mReader(FILE* in, const std::string& name, const std::string& prefix);
  const Y4mFormat& format() const { return format_; }
  // Bytes of the header line, newline included.
  long long header_bytes() const { return static_cast<long long>(format_.header.size()) + 1; }
  // The next frame; false at the end of the stream. params: the frame line
  // after "FRAME", as read.
  bool Read(YuvFrame* frame, std::string* params);
  // The next frame passed over unread; false at the end of the stream.
  bool Skip();
  // Deep samples above their depth's top code so far (the conversion takes
  // them as the top code).
  long long clamped() const { return clamped_; }
  ByteSource& source() { return in_; }

 private:
  void ReadHeader();
  // false at the end of input before any byte; throws past limit bytes.
  bool ReadLine(std::string* line, size_t limit, bool frame_line);
  bool ReadFrameLine(std::string* params);
  // Into dst, or bytes_ where null.
  void TakePayload(uint8_t* dst);

  std::unique_ptr<ByteSource> owned_;
  ByteSource& in_;
  Y4mFormat format_;
  long long frames_ = 0;
  long long clamped_ = 0;
  std::string line_, skipped_params_;
  std::vector<uint8_t> bytes_;  // the payload of a frame read unpacked or passed over
  std::vector<uint8_t> tail_;   // the last frame's last bytes, to tell a frame of the wrong size
};

class Y4mWriter {
 public:
  Y4mWriter(FILE* out, const std::string& name, const Y4mFormat& format);
  void Write(const YuvFrame& frame, const std::string& params);
  // Passes on what the writer still holds; a run ends with it.
  void Flush() { out_.Flush(); }
  bool holding() const { return out_.holding(); }
  // A file put on the disk once complete (ByteSink::WriteBehind).
  void WriteBehind() { out_.WriteBehind(); }

 private:
  ByteSink out_;
  Y4mFormat format_;
  std::vector<uint8_t> bytes_;
};

}  // namespace cli

#endif  // VELMORA_CLI_Y4M_H
