#include "cli/y4m.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "cli/error.h"
#include "cli/frame_limits.h"

namespace cli {
namespace {

const char kMagic[] = "YUV4MPEG2";
const size_t kMaxLine = 4096;  // far longer than any real header; bounds memory

struct ColourSpace {
  const char* tag;
  Chroma chroma;
  int depth;
};
// Every 4:2:0 siting reads and writes alike: chroma is repeated up and
// averaged back, and the tag goes out as it came in.
const ColourSpace kColourSpaces[] = {
    {"444", Chroma::k444, 8},        {"422", Chroma::k422, 8},
    {"420", Chroma::k420, 8},        {"420jpeg", Chroma::k420, 8},
    {"420mpeg2", Chroma::k420, 8},   {"420paldv", Chroma::k420, 8},
    {"444p10", Chroma::k444, 10},    {"422p10", Chroma::k422, 10},
    {"420p10", Chroma::k420, 10},    {"444p12", Chroma::k444, 12},
    {"422p12", Chroma::k422, 12},    {"420p12", Chroma::k420, 12},
    {"444p16", Chroma::k444, 16},    {"422p16", Chroma::k422, 16},
    {"420p16", Chroma::k420, 16},
};

bool ParsePositive(const std::string& s, int* value) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *value = atoi(s.c_str());
  return true;
}

bool IsRatio(const std::string& s) {
  const size_t colon = s.find(':');
  int a = 0, b = 0;
  return colon != std::string::npos && ParsePositive(s.substr(0, colon), &a) &&
         ParsePositive(s.substr(colon + 1), &b);
}

std::string Printable(const std::string& s) {
  std::string out;
  for (char c : s.substr(0, 40)) out += (c >= 32 && c < 127) ? c : '?';
  return out;
}

}  // namespace

size_t Y4mFormat::FrameBytes() const {
  const size_t samples = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(chroma_w()) * chroma_h();
  return samples * (depth > 8 ? 2 : 1);
}

std::string Y4mFormat::Describe() const {
  const char* c = chroma == Chroma::k444 ? "4:4:4" : chroma == Chroma::k422 ? "4:2:2" : "4:2:0";
  return std::to_string(w) + "x" + std::to_string(h) + " " + c + " " + std::to_string(depth) + "-bit";
}

Y4mFormat ParseY4mHeader(const std::string& line, const std::string& name) {
  const size_t n = sizeof kMagic - 1;
  if (line.compare(0, n, kMagic) != 0 || (line.size() > n && line[n] != ' '))
    throw Error(name + ": not a Y4M stream (it does not start with YUV4MPEG2)");
  Y4mFormat f;
  f.header = line;
  f.colour = "";
  bool has_w = false, has_h = false;
  size_t pos = n;
  while (pos < line.size()) {
    const size_t end = std::min(line.find(' ', pos + 1), line.size());
    const std::string token = line.substr(pos + 1, end - pos - 1);
    pos = end;
    if (token.empty()) throw Error(name + ": malformed Y4M header (an empty parameter)");
    const char tag = token[0];
    const std::string value = token.substr(1);
    const std::string bad = name + ": bad Y4M header parameter '" + Printable(token) + "'";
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
      case 'X':
        break;  // extensions travel through untouched
      case 'C': {
        const ColourSpace* found = nullptr;
        for (const ColourSpace& cs : kColourSpaces)
          if (value == cs.tag) found = &cs;
        if (found == nullptr)
          throw Error(name + ": unsupported Y4M colour space '" + Printable(value) +
                      "' (this tool takes 444, 422 and 420 with any siting, 8-bit or p10, p12, p16)");
        f.colour = value;
        f.chroma = found->chroma;
        f.depth = found->depth;
        break;
      }
      default:
        throw Error(name + ": unknown Y4M header parameter '" + Printable(token) + "'");
    }
  }
  if (!has_w || !has_h) throw Error(name + ": the Y4M header gives no frame " + (has_w ? "height (H)" : "width (W)"));
  CheckFrameSize(f.w, f.h, name);
  return f;
}

Y4mReader::Y4mReader(FILE* in, const std::string& name, const std::string& prefix)
    : in_(in), name_(name), prefix_(prefix) {
  std::string line;
  if (!ReadLine(&line, kMaxLine, "header"))
    throw Error(name_ + ": empty input (not a Y4M stream)");
  format_ = ParseY4mHeader(line, name_);
  bytes_.resize(format_.FrameBytes());
}

int Y4mReader::Get() {
  if (prefix_used_ < prefix_.size()) return static_cast<uint8_t>(prefix_[prefix_used_++]);
  return getc(in_);
}

size_t Y4mReader::Take(uint8_t* dst, size_t n) {
  size_t got = 0;
  while (got < n && prefix_used_ < prefix_.size()) dst[got++] = static_cast<uint8_t>(prefix_[prefix_used_++]);
  return got + fread(dst + got, 1, n - got, in_);
}

bool Y4mReader::ReadLine(std::string* line, size_t limit, const std::string& what) {
  line->clear();
  for (;;) {
    const int c = Get();
    if (c == EOF) {
      if (ferror(in_)) throw Error("cannot read " + name_ + ": " + strerror(errno));
      if (line->empty()) return false;
      throw Error(name_ + ": truncated Y4M " + what + " (the input ends inside it)");
    }
    if (c == '\n') return true;
    if (line->size() >= limit)
      throw Error(name_ + ": Y4M " + what + " line is longer than " + std::to_string(limit) +
                  " bytes (not a Y4M stream?)");
    line->push_back(static_cast<char>(c));
  }
}

bool Y4mReader::Read(YuvFrame* frame, std::string* params) {
  std::string line;
  const std::string what = "frame " + std::to_string(frames_);
  if (!ReadLine(&line, kMaxLine, what + " header")) return false;
  if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' '))
    throw Error(name_ + ": " + what + " does not start with FRAME (found '" + Printable(line) + "')");
  *params = line.substr(5);
  const size_t got = Take(bytes_.data(), bytes_.size());
  if (got != bytes_.size()) {
    if (ferror(in_)) throw Error("cannot read " + name_ + ": " + strerror(errno));
    throw Error(name_ + ": " + what + " is truncated (" + std::to_string(got) + " of " +
                std::to_string(bytes_.size()) + " bytes)");
  }
  const Y4mFormat& f = format_;
  frame->w = f.w;
  frame->h = f.h;
  frame->cw = f.chroma_w();
  frame->ch = f.chroma_h();
  const uint8_t* src = bytes_.data();
  // Deep samples are 16-bit little-endian words.
  auto unpack = [&](std::vector<uint16_t>* plane, size_t count) {
    plane->resize(count);
    uint16_t* dst = plane->data();
    if (f.depth == 8) {
      for (size_t i = 0; i < count; ++i) dst[i] = src[i];
      src += count;
    } else {
      for (size_t i = 0; i < count; ++i) dst[i] = static_cast<uint16_t>(src[2 * i] | src[2 * i + 1] << 8);
      src += 2 * count;
    }
  };
  unpack(&frame->y, static_cast<size_t>(f.w) * f.h);
  unpack(&frame->cb, static_cast<size_t>(frame->cw) * frame->ch);
  unpack(&frame->cr, static_cast<size_t>(frame->cw) * frame->ch);
  ++frames_;
  return true;
}

Y4mWriter::Y4mWriter(FILE* out, const std::string& name, const Y4mFormat& format)
    : out_(out), name_(name), format_(format), bytes_(format.FrameBytes()) {
  const std::string line = format_.header + "\n";
  Put(line.data(), line.size());
}

void Y4mWriter::Put(const void* data, size_t n) {
  if (fwrite(data, 1, n, out_) != n) throw Error("cannot write " + name_ + ": " + strerror(errno));
}

void Y4mWriter::Write(const YuvFrame& frame, const std::string& params) {
  const std::string line = "FRAME" + params + "\n";
  Put(line.data(), line.size());
  uint8_t* dst = bytes_.data();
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
  Put(bytes_.data(), bytes_.size());
}

}  // namespace cli
