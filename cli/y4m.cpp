/*
 * Reads and writes Y4M video streams, turning them to and from frames in memory. ParseY4mHeader
 * makes a format of the stream's first line, and that format's sizes then tell the reader how many
 * bytes to take after each FRAME line. The reader must be walked in order, by Read or Skip, as
 * nothing in the stream but the byte count marks where a frame ends. It keeps the end of the last
 * payload, so that a missing FRAME line can be explained as a wrong frame size. The writer sends
 * the header when it is built, then a FRAME line and the samples for each Write. Bad input ends in
 * a thrown Error that names the stream.
 */
#include "cli/y4m.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "cli/error.h"
#include "cli/frame_limits.h"
#include "cli/io.h"

namespace cli {
namespace {

const char kMagic[] = "YUV4MPEG2";
// The limit covers the whole line, magic word or FRAME included: callers of ReadLine take off what
// they have already read.
const size_t kMaxLine = 4096;  // far longer than any real header; bounds memory

struct ColourSpace {
  const char* tag;
  Chroma chroma;
  int depth;
};
// Every 4:2:0 siting reads and writes alike: chroma is repeated up and
// averaged back, and the tag goes out as it came in.
const ColourSpace kColourSpaces[] = {
    {"444", Chroma::k444, 8},     {"422", Chroma::k422, 8},      {"420", Chroma::k420, 8},
    {"420jpeg", Chroma::k420, 8}, {"420mpeg2", Chroma::k420, 8}, {"420paldv", Chroma::k420, 8},
    {"444p10", Chroma::k444, 10}, {"422p10", Chroma::k422, 10},  {"420p10", Chroma::k420, 10},
    {"444p12", Chroma::k444, 12}, {"422p12", Chroma::k422, 12},  {"420p12", Chroma::k420, 12},
    {"444p16", Chroma::k444, 16}, {"422p16", Chroma::k422, 16},  {"420p16", Chroma::k420, 16},
};

// Digits alone are taken, so a sign, a space or an empty string fails, while 0 passes. Nine digits
// at most keep atoi within int: 999999999 fits, ten digits might not.
bool ParsePositive(const std::string& s, int* value) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *value = atoi(s.c_str());
  return true;
}

// Split at the first colon, so "30000:1001" passes, while "1:2:3" fails on the colon left in its
// second half. Zeros pass, as in "0:0".
bool IsRatio(const std::string& s) {
  const size_t colon = s.find(':');
  int a = 0, b = 0;
  return colon != std::string::npos && ParsePositive(s.substr(0, colon), &a) &&
         ParsePositive(s.substr(colon + 1), &b);
}

// Makes text from the input fit for an error message: at most 40 characters, with control and
// non-ASCII bytes shown as '?'.
std::string Printable(const std::string& s) {
  std::string out;
  for (char c : s.substr(0, 40)) out += (c >= 32 && c < 127) ? c : '?';
  return out;
}

}  // namespace

// The payload alone, without the FRAME line. For 1920x1080 in 4:2:0, with chroma planes of
// 960x540, that is 2073600 + 2 * 518400 = 3110400 bytes at 8 bits and twice that at any greater
// depth. The casts come before the products so that these are worked out in size_t, not int.
size_t Y4mFormat::FrameBytes() const {
  const size_t samples =
      static_cast<size_t>(w) * h + 2 * static_cast<size_t>(chroma_w()) * chroma_h();
  return samples * (depth > 8 ? 2 : 1);
}

std::string Y4mFormat::Describe() const {
  const char* c = chroma == Chroma::k444 ? "4:4:4" : chroma == Chroma::k422 ? "4:2:2" : "4:2:0";
  return std::to_string(w) + "x" + std::to_string(h) + " " + c + " " + std::to_string(depth) +
         "-bit";
}

// Packed is granted at 8 bits only, where the file's bytes can serve as the samples; the three
// planes then stay empty. Asked for at a greater depth, it gives unpacked planes instead.
YuvFrame FrameOf(const Y4mFormat& f, bool packed) {
  YuvFrame frame;
  frame.w = f.w;
  frame.h = f.h;
  frame.cw = f.chroma_w();
  frame.ch = f.chroma_h();
  if (packed && f.depth == 8) {
    frame.bytes.resize(f.FrameBytes());
    return frame;
  }
  frame.y.resize(static_cast<size_t>(f.w) * f.h);
  frame.cb.resize(static_cast<size_t>(frame.cw) * frame.ch);
  frame.cr.resize(frame.cb.size());
  return frame;
}

// Takes the line without its LF. The text is kept whole in the header field, so that the writer
// can repeat parameters that are only checked here, such as the frame rate.
Y4mFormat ParseY4mHeader(const std::string& line, const std::string& name) {
  const size_t n = sizeof kMagic - 1;
  if (line.compare(0, n, kMagic) != 0 ||
      (line.size() > n && line[n] != ' ' && line[n] != '\t' && line[n] != '\r'))
    throw Error(name + ": not a Y4M stream (it does not start with YUV4MPEG2)");
  if (!line.empty() && line.back() == '\r')
    throw Error(
        name +
        ": the Y4M header line ends in CR LF (a Windows line end); Y4M lines end in LF alone");
  if (line.find('\t') != std::string::npos)
    throw Error(name +
                ": the Y4M header separates its parameters with a tab; Y4M takes single spaces");
  Y4mFormat f;
  f.header = line;
  f.colour = "";
  bool has_w = false, has_h = false;
  std::string seen;  // the tags given so far
  size_t pos = n;
  // Here pos stands on the space before a parameter. In "YUV4MPEG2 W64 H48" it starts at 9, the
  // next space is at 13, and the token is "W64". Two spaces in a row, or one at the end, give an
  // empty token and are refused.
  while (pos < line.size()) {
    const size_t end = std::min(line.find(' ', pos + 1), line.size());
    const std::string token = line.substr(pos + 1, end - pos - 1);
    pos = end;
    if (token.empty()) throw Error(name + ": malformed Y4M header (an empty parameter)");
    const char tag = token[0];
    const std::string value = token.substr(1);
    const std::string bad = name + ": bad Y4M header parameter '" + Printable(token) + "'";
    // Extensions (X) may come many times; every other tag says one thing once.
    if (tag != 'X' && seen.find(tag) != std::string::npos)
      throw Error(name + ": the Y4M header gives " + std::string(1, tag) + " twice");
    if (tag != 'X') seen += tag;
    switch (tag) {
      case 'W':
      case 'H': {
        int v = 0;
        if (!ParsePositive(value, &v)) throw Error(bad);
        (tag == 'W' ? f.w : f.h) = v;
        (tag == 'W' ? has_w : has_h) = true;
        break;
      }
      case 'F':
      case 'A':
        if (!IsRatio(value)) throw Error(bad);
        break;
      case 'I':
        if (value.size() != 1 || strchr("ptbm?", value[0]) == nullptr) throw Error(bad);
        break;
      case 'X': break;  // extensions travel through untouched
      // The tag must match the table exactly. Without a C parameter the format keeps the chroma
      // and depth it was constructed with, and its colour stays empty.
      case 'C': {
        const ColourSpace* found = nullptr;
        for (const ColourSpace& cs : kColourSpaces)
          if (value == cs.tag) found = &cs;
        if (found == nullptr)
          throw Error(
              name + ": unsupported Y4M colour space '" + Printable(value) +
              "' (this tool takes 444, 422 and 420 with any siting, 8-bit or p10, p12, p16)");
        f.colour = value;
        f.chroma = found->chroma;
        f.depth = found->depth;
        break;
      }
      default: throw Error(name + ": unknown Y4M header parameter '" + Printable(token) + "'");
    }
  }
  if (!has_w || !has_h)
    throw Error(name + ": the Y4M header gives no frame " + (has_w ? "height (H)" : "width (W)"));
  // ParsePositive lets through 0 and values up to 999999999, so the range of the dimensions is
  // left to this check.
  CheckFrameSize(f.w, f.h, name);
  return f;
}

Y4mReader::Y4mReader(ByteSource& in) : in_(in) { ReadHeader(); }

// The reference in_ is bound to what owned_ points at, so owned_ must be declared before in_ in
// the class: members are initialised in that order, whatever the order written here.
Y4mReader::Y4mReader(FILE* in, const std::string& name, const std::string& prefix)
    : owned_(new ByteSource(in, name, prefix)), in_(*owned_) {
  ReadHeader();
}

void Y4mReader::ReadHeader() {
  const std::string& name = in_.name();
  // The magic word first, byte by byte, so that a stream of anything else
  // (/dev/zero, say) is told apart at once rather than after a long "line".
  std::string line;
  for (size_t i = 0; i < sizeof kMagic - 1; ++i) {
    const int c = in_.Get();
    if (c < 0)
      throw Error(name + (line.empty() ? ": empty input (not a Y4M stream)"
                                       : ": truncated Y4M header (the input ends inside it)"));
    line.push_back(static_cast<char>(c));
    if (c != kMagic[i])
      throw Error(name + ": not a Y4M stream (it " +
                  (line[0] == '\0' ? "starts with zero bytes, not YUV4MPEG2)"
                                   : "does not start with YUV4MPEG2)"));
  }
  std::string rest;
  // False here means the input ended right after the magic word; an end further on throws inside
  // ReadLine.
  if (!ReadLine(&rest, kMaxLine - line.size(), false)) {
    throw Error(name + ": truncated Y4M header (the input ends inside it)");
  }
  format_ = ParseY4mHeader(line + rest, name);
}

// The LF is consumed but not stored. Returns false only if the input ends before any byte of the
// line; an end after that throws. A line of exactly `limit` bytes still passes, as the LF is
// looked for before the length.
bool Y4mReader::ReadLine(std::string* line, size_t limit, bool frame_line) {
  // Named only on the way out: a frame's line is read without building a string.
  const auto what = [&] {
    return frame_line ? "frame " + std::to_string(frames_) + " header" : std::string("header");
  };
  line->clear();
  for (;;) {
    const int c = in_.Get();
    if (c < 0) {
      if (line->empty()) return false;
      throw Error(in_.name() + ": truncated Y4M " + what() + " (the input ends inside it)");
    }
    if (c == '\n') return true;
    if (line->size() >= limit)
      throw Error(in_.name() + ": Y4M " + what() + " line is longer than " +
                  std::to_string(kMaxLine) + " bytes (not a Y4M stream?)");
    line->push_back(static_cast<char>(c));
  }
}

namespace {

// Where the FRAME line of the frame after `payload` really starts, counted
// from where the header's frame size puts it: within the payload itself (the
// frame was short) or in what follows (it was long). Leaves *offset alone
// where no FRAME line is near.
bool FindFrameLine(const std::vector<uint8_t>& payload, const std::string& after,
                   long long* offset) {
  // The byte after the word must be there too, and be a space or LF, which makes a chance match in
  // picture data less likely.
  const auto is_frame_line = [](const std::string& s, size_t i) {
    return s.compare(i, 5, "FRAME") == 0 && i + 5 < s.size() &&
           (s[i + 5] == ' ' || s[i + 5] == '\n');
  };
  const size_t back = std::min<size_t>(payload.size(), 1 << 16);
  const std::string near =
      std::string(payload.end() - static_cast<std::ptrdiff_t>(back), payload.end()) + after;
  // The nearest one wins: a short frame's next FRAME line is just behind.
  for (size_t d = 0; d <= std::max(back, after.size()); ++d) {
    // Before the boundary the offset is negative. If the header means 100 bytes and the frame had
    // 90, the next FRAME line starts 10 bytes before the payload's end, so the offset is -10; a
    // frame of 110 bytes gives +10.
    if (d <= back && d > 0 && is_frame_line(near, back - d)) {
      *offset = -static_cast<long long>(d);
      return true;
    }
    if (d < after.size() && is_frame_line(near, back + d)) {
      *offset = static_cast<long long>(d);
      return true;
    }
  }
  return false;
}

}  // namespace

// Returns false only where the input ends before the first byte, the regular end of the stream.
// Otherwise *params gets what follows the word FRAME, leading space included.
bool Y4mReader::ReadFrameLine(std::string* params) {
  std::string& line = line_;
  line.clear();
  static const char kFrame[] = "FRAME";
  for (size_t i = 0; i < 5; ++i) {
    const int c = in_.Get();
    if (c < 0 && i == 0) return false;
    if (c >= 0) line.push_back(static_cast<char>(c));
    // Everything below in this loop is the failure path and ends in a throw, so it may consume
    // input freely to look for the next FRAME line.
    if (c >= 0 && c == kFrame[i]) continue;
    const std::string what = "frame " + std::to_string(frames_);
    if (c < 0 && frames_ == 0)
      throw Error(in_.name() + ": truncated Y4M " + what + " header (the input ends inside it)");
    // Past the first frame, what stands here is most often the previous
    // frame's tail or the next one's head: the header's size is wrong.
    std::string after = line;
    for (int k = 0; k < 1 << 16; ++k) {
      const int more = in_.Get();
      if (more < 0) break;
      after.push_back(static_cast<char>(more));
    }
    long long offset = 0;
    const size_t frame_bytes = format_.FrameBytes();
    // Tried before the plain truncation message, since an end inside this word may itself come
    // from a wrong frame size. Frame 0 has no payload before it to measure.
    if (frames_ > 0 && FindFrameLine(tail_, after, &offset))
      throw Error(in_.name() + ": frame " + std::to_string(frames_ - 1) +
                  " is not the size the header gives (" + format_.Describe() + ", " +
                  std::to_string(frame_bytes) + " bytes a frame): it has " +
                  std::to_string(static_cast<long long>(frame_bytes) + offset) + " bytes");
    if (c < 0)
      throw Error(in_.name() + ": truncated Y4M " + what + " header (the input ends inside it)");
    throw Error(in_.name() + ": " + what + " does not start with FRAME (found '" +
                Printable(after.substr(0, after.find('\n'))) + "')" +
                (frames_ > 0 ? "; frame " + std::to_string(frames_ - 1) +
                                   " may not be the size the header gives"
                             : ""));
  }
  // Straight into the caller's string, whose room is kept from frame to frame.
  std::string& rest = *params;
  if (!ReadLine(&rest, kMaxLine - 5, true))
    throw Error(in_.name() + ": truncated Y4M frame " + std::to_string(frames_) +
                " header (the input ends inside it)");
  if (!rest.empty() && rest.back() == '\r')
    throw Error(in_.name() + ": the FRAME line of frame " + std::to_string(frames_) +
                " ends in CR LF (a Windows line end); Y4M lines end in LF alone");
  // Refuses words such as "FRAMES". The parameters are thus empty or start with a space, and Write
  // can put them straight after FRAME.
  if (!rest.empty() && rest[0] != ' ')
    throw Error(in_.name() + ": frame " + std::to_string(frames_) +
                " does not start with FRAME (found '" + Printable(line + rest) + "')");
  return true;
}

// A given dst must have room for FrameBytes(); null means the reader's own buffer. The callers
// raise frames_ only afterwards, so the errors here name the frame being read, counted from 0.
void Y4mReader::TakePayload(uint8_t* dst) {
  const size_t n = format_.FrameBytes();
  if (dst == nullptr) {
    bytes_.resize(n);
    dst = bytes_.data();
  }
  const size_t got = in_.Take(dst, n);
  if (got != n)
    throw Error(in_.name() + ": frame " + std::to_string(frames_) + " is truncated (" +
                std::to_string(got) + " of " + std::to_string(n) + " bytes)");
  // Copied, as the payload may lie in the caller's frame, which can change before the next read.
  // The limit of 64 KiB is also as far back as FindFrameLine searches.
  const size_t kept = std::min<size_t>(n, 1 << 16);
  tail_.assign(dst + n - kept, dst + n);
}

// The payload is still read in full, which leaves the input at the next FRAME line and the kept
// tail up to date.
bool Y4mReader::Skip() {
  if (!ReadFrameLine(&skipped_params_)) return false;
  TakePayload(nullptr);
  ++frames_;
  return true;
}

// An 8-bit packed frame of the right size takes the payload directly. Any other goes through
// bytes_ and is unpacked into planes, a packed one being replaced first. At the end of the stream
// the frame is left as it was.
bool Y4mReader::Read(YuvFrame* frame, std::string* params) {
  if (!ReadFrameLine(params)) return false;
  const Y4mFormat& f = format_;
  if (frame->packed() && f.depth == 8 && frame->w == f.w && frame->h == f.h) {
    TakePayload(frame->bytes.data());
    ++frames_;
    return true;
  }
  TakePayload(nullptr);
  if (frame->w != f.w || frame->h != f.h || frame->packed()) *frame = FrameOf(f);
  const uint8_t* src = bytes_.data();
  // The highest code of the depth, 1023 for 10 bits. The bytes 0x00 0x04 make 1024, which adds one
  // to the count; the sample is stored as read.
  const unsigned top = (1u << f.depth) - 1;
  long long clamped = 0;
  // Deep samples are 16-bit little-endian words.
  auto unpack = [&](std::vector<uint16_t>* plane, size_t count) {
    plane->resize(count);
    uint16_t* dst = plane->data();
    if (f.depth == 8) {
      for (size_t i = 0; i < count; ++i) dst[i] = src[i];
      src += count;
    } else {
      for (size_t i = 0; i < count; ++i) {
        dst[i] = static_cast<uint16_t>(src[2 * i] | src[2 * i + 1] << 8);
        clamped += dst[i] > top;
      }
      // The source pointer moves on with each plane, so the calls below must keep the stream's
      // order: luma, cb, cr.
      src += 2 * count;
    }
  };
  unpack(&frame->y, static_cast<size_t>(f.w) * f.h);
  unpack(&frame->cb, static_cast<size_t>(frame->cw) * frame->ch);
  unpack(&frame->cr, static_cast<size_t>(frame->cw) * frame->ch);
  clamped_ += clamped;
  ++frames_;
  return true;
}

// The header goes out here, before any frame, with the text the format carries rather than one
// rebuilt from its fields. The 64 extra bytes leave room for the FRAME line; longer parameters
// only make the block grow.
Y4mWriter::Y4mWriter(FILE* out, const std::string& name, const Y4mFormat& format)
    : out_(out, name), format_(format) {
  // A frame's block is taken now, with the rest of the run's memory (8-bit
  // frames go out packed, from their own bytes).
  if (format_.depth > 8) bytes_.reserve(64 + format_.FrameBytes());
  const std::string line = format_.header + "\n";
  out_.Put(line.data(), line.size());
}

void Y4mWriter::Write(const YuvFrame& frame, const std::string& params) {
  // The word FRAME, the parameters as the reader gave them, and the LF: 6 bytes without
  // parameters, 9 with " Ip".
  const size_t line = 5 + params.size() + 1;
  const bool packed = frame.packed() && format_.depth == 8;
  // Unpacked, the frame line and the samples go in one block, for one write.
  bytes_.resize(line + (packed ? 0 : format_.FrameBytes()));
  memcpy(bytes_.data(), "FRAME", 5);
  memcpy(bytes_.data() + 5, params.data(), params.size());
  bytes_[line - 1] = '\n';
  if (packed) {
    out_.Put(bytes_.data(), line);
    out_.Put(frame.bytes.data(), frame.bytes.size());
    return;
  }
  uint8_t* dst = bytes_.data() + line;
  // Writes low byte first, matching Read. At 8 bits only the low byte is kept, so samples must not
  // exceed 255. The planes must together hold just what FrameBytes() counts, as dst is not checked
  // against the block's end.
  auto pack = [&](const std::vector<uint16_t>& plane) {
    if (format_.depth == 8) {
      for (uint16_t v : plane) *dst++ = static_cast<uint8_t>(v);
    } else {
      for (uint16_t v : plane) {
        *dst++ = static_cast<uint8_t>(v);
        *dst++ = static_cast<uint8_t>(v >> 8);
      }
    }
  };
  pack(frame.y);
  pack(frame.cb);
  pack(frame.cr);
  out_.Put(bytes_.data(), bytes_.size());
}

}  // namespace cli
