#include "cli/tests/tool_support.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>

#include "cli/error.h"
#include "cli/png.h"
#include "cli/run.h"
#include "cli/system.h"

namespace fs = std::filesystem;

namespace tool_test {
namespace {
std::atomic<int> g_dirs{0};
}  // namespace

ScratchDir::ScratchDir() {
  const fs::path base = fs::temp_directory_path() / "velmora-cli-tests";
  fs::create_directories(base);
  std::random_device rd;
  for (;;) {
    const fs::path p = base / (std::to_string(rd()) + "-" + std::to_string(g_dirs++));
    if (fs::create_directory(p)) {
      dir_ = p.generic_string();
      return;
    }
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::vector<std::string> ScratchDir::List() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::u8path(dir_)))
    names.push_back(e.path().filename().u8string());
  return names;
}

std::map<std::string, std::string> ScratchDir::Contents() const {
  std::map<std::string, std::string> files;
  for (const std::string& name : List()) files[name] = ReadFile(Path(name));
  return files;
}

FILE* OpenFile(const std::string& path, const char* mode) {
#ifdef _WIN32
  return _wfopen(cli::Widen(path).c_str(), cli::Widen(mode).c_str());
#else
  return fopen(path.c_str(), mode);
#endif
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = OpenFile(path, "wb");
  const bool ok = f != nullptr && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f == nullptr || fclose(f) != 0 || !ok) throw cli::Error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  FILE* f = OpenFile(path, "rb");
  std::string s;
  if (f == nullptr) return s;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  fclose(f);
  return s;
}

cli::YuvFrame RandomFrame(const cli::Y4mFormat& f, std::mt19937& rng, int grain) {
  cli::YuvFrame fr = cli::FrameOf(f);
  const int max = (1 << f.depth) - 1;
  std::uniform_int_distribution<int> any(0, max);
  std::normal_distribution<double> noise(0.0, grain * max / 255.0);
  auto fill = [&](std::vector<uint16_t>* plane, int w, int h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int v = any(rng);
        if (grain > 0)
          v = static_cast<int>(max * (0.5 + 0.3 * ((x + 2 * y) % 64) / 64.0) + noise(rng));
        (*plane)[static_cast<size_t>(y) * w + x] =
            static_cast<uint16_t>(std::min(std::max(v, 0), max));
      }
  };
  fill(&fr.y, fr.w, fr.h);
  fill(&fr.cb, fr.cw, fr.ch);
  fill(&fr.cr, fr.cw, fr.ch);
  return fr;
}

std::string Y4mBytes(const cli::Y4mFormat& f, const std::vector<cli::YuvFrame>& frames,
                     const std::string& params) {
  std::string s = f.header + "\n";
  for (const cli::YuvFrame& fr : frames) {
    s += "FRAME" + params + "\n";
    for (const auto* plane : {&fr.y, &fr.cb, &fr.cr})
      for (uint16_t v : *plane) {
        s += static_cast<char>(v & 0xff);
        if (f.depth > 8) s += static_cast<char>(v >> 8);
      }
  }
  return s;
}

std::vector<cli::YuvFrame> ParseY4m(const std::string& bytes, std::string* header) {
  const size_t nl = bytes.find('\n');
  *header = bytes.substr(0, nl);
  const cli::Y4mFormat f = cli::ParseY4mHeader(*header, "test stream");
  std::vector<cli::YuvFrame> frames;
  size_t pos = nl + 1;
  const int bytes_per = f.depth > 8 ? 2 : 1;
  while (pos < bytes.size()) {
    pos = bytes.find('\n', pos) + 1;
    cli::YuvFrame fr = cli::FrameOf(f);
    for (auto* plane : {&fr.y, &fr.cb, &fr.cr}) {
      for (uint16_t& v : *plane) {
        v = static_cast<uint8_t>(bytes.at(pos));
        if (bytes_per == 2)
          v = static_cast<uint16_t>(v | static_cast<uint8_t>(bytes.at(pos + 1)) << 8);
        pos += bytes_per;
      }
    }
    frames.push_back(fr);
  }
  return frames;
}

cli::Picture RandomPicture(int w, int h, int depth, int channels, std::mt19937& rng) {
  cli::Picture p;
  p.w = w;
  p.h = h;
  p.depth = depth;
  p.channels = channels;
  std::uniform_int_distribution<int> any(0, p.max());
  p.samples.resize(static_cast<size_t>(w) * h * channels);
  for (uint16_t& s : p.samples) s = static_cast<uint16_t>(any(rng));
  return p;
}

namespace {
std::string Be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Chunk(const PngChunk& c) {
  const std::string body = c.type + c.data;
  return Be32(static_cast<uint32_t>(c.data.size())) + body +
         Be32(cli::PngCrc(body.data(), body.size()));
}
}  // namespace

std::string PngFile(int w, int h, int depth, int colour_type, const std::vector<std::string>& rows,
                    const std::vector<PngChunk>& before_image) {
  std::string raw;
  for (const std::string& row : rows) raw += '\0' + row;
  // zlib, stored: 64 KiB blocks at most, each with its length and its complement.
  std::string z = "\x78\x01";
  for (size_t at = 0;;) {
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(~n),
          static_cast<char>(~n >> 8)};
    z += raw.substr(at, n);
    at += n;
    if (last) break;
  }
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  z += Be32(b << 16 | a);
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
  png += Chunk(
      {"IHDR", Be32(w) + Be32(h) +
                   std::string{static_cast<char>(depth), static_cast<char>(colour_type), 0, 0, 0}});
  for (const PngChunk& c : before_image) png += Chunk(c);
  return png + Chunk({"IDAT", z}) + Chunk({"IEND", ""});
}

RunResult RunToolReading(const std::string& stdin_path, const std::vector<std::string>& args) {
  ScratchDir io;
  FILE* in = OpenFile(stdin_path, "rb");
  FILE* out = OpenFile(io.Path("stdout"), "w+b");
  FILE* err = OpenFile(io.Path("stderr"), "w+b");
  RunResult r;
  r.status = cli::Run(args, in, out, err);
  fclose(in);
  fclose(out);
  fclose(err);
  r.out = ReadFile(io.Path("stdout"));
  r.err = ReadFile(io.Path("stderr"));
  return r;
}

RunResult RunTool(const std::vector<std::string>& args, const std::string& stdin_bytes) {
  ScratchDir io;
  WriteFile(io.Path("stdin"), stdin_bytes);
  return RunToolReading(io.Path("stdin"), args);
}

#ifndef _WIN32
void ExecTool(const std::vector<std::string>& args) {
  std::vector<char*> argv = {const_cast<char*>(VELMORA_TOOL)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(VELMORA_TOOL, argv.data());
  _exit(127);
}
#endif

cli::YcImage EditImage(const standin::FrameBuffers& frame) {
  const FILTER_PROC_INFO* info = const_cast<standin::FrameBuffers&>(frame).info();
  return {reinterpret_cast<int16_t*>(info->ycp_edit), static_cast<ptrdiff_t>(info->max_w) * 3,
          info->w, info->h};
}

void ToYc(const cli::YuvConverter& c, const cli::YuvFrame& in, standin::FrameBuffers* frame) {
  c.ToYc(in, EditImage(*frame), 0, in.h);
}

void FromYc(const cli::YuvConverter& c, const standin::FrameBuffers& frame, cli::YuvFrame* out) {
  c.FromYc(EditImage(frame), out, 0, out->ch);
}

void FilterDirectly(const Settings& s, standin::FrameBuffers* frame) {
  standin::Plugin plugin;
  std::string error;
  ASSERT_TRUE(standin::LoadPlugin("", &plugin, &error)) << error;
  {
    standin::Host host(plugin.table, s.threads);
    host.SetTrack(0, s.mse);
    host.SetTrack(1, s.count);
    host.SetCheck(0, s.one_point ? 1 : 0);
    ASSERT_EQ(host.Init(), HOST_TRUE);
    ASSERT_EQ(host.Process(frame->info()), HOST_TRUE);
  }
  standin::UnloadPlugin(&plugin);
}

uint32_t Seed() {
  const char* s = getenv("VELMORA_SEED");
  return s != nullptr ? static_cast<uint32_t>(strtoul(s, nullptr, 10)) : 20240611u;
}

}  // namespace tool_test
