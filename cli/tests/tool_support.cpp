#include "cli/tests/tool_support.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/error.h"
#include "cli/run.h"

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
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().generic_string());
  return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw cli::Error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

cli::YuvFrame RandomFrame(const cli::Y4mFormat& f, std::mt19937& rng, int grain) {
  cli::YuvFrame fr;
  fr.w = f.w;
  fr.h = f.h;
  fr.cw = f.chroma_w();
  fr.ch = f.chroma_h();
  const int max = (1 << f.depth) - 1;
  std::uniform_int_distribution<int> any(0, max);
  std::normal_distribution<double> noise(0.0, grain * max / 255.0);
  auto fill = [&](std::vector<uint16_t>* plane, int w, int h) {
    plane->resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int v = any(rng);
        if (grain > 0) v = static_cast<int>(max * (0.5 + 0.3 * ((x + 2 * y) % 64) / 64.0) + noise(rng));
        (*plane)[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(std::min(std::max(v, 0), max));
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
    cli::YuvFrame fr;
    fr.w = f.w;
    fr.h = f.h;
    fr.cw = f.chroma_w();
    fr.ch = f.chroma_h();
    for (auto* plane : {&fr.y, &fr.cb, &fr.cr}) {
      plane->resize(plane == &fr.y ? static_cast<size_t>(fr.w) * fr.h : static_cast<size_t>(fr.cw) * fr.ch);
      for (uint16_t& v : *plane) {
        v = static_cast<uint8_t>(bytes.at(pos));
        if (bytes_per == 2) v = static_cast<uint16_t>(v | static_cast<uint8_t>(bytes.at(pos + 1)) << 8);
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

RunResult RunTool(const std::vector<std::string>& args, const std::string& stdin_bytes) {
  ScratchDir io;
  WriteFile(io.Path("stdin"), stdin_bytes);
  FILE* in = fopen(io.Path("stdin").c_str(), "rb");
  FILE* out = fopen(io.Path("stdout").c_str(), "w+b");
  FILE* err = fopen(io.Path("stderr").c_str(), "w+b");
  RunResult r;
  r.status = cli::Run(args, in, out, err);
  fclose(in);
  fclose(out);
  fclose(err);
  r.out = ReadFile(io.Path("stdout"));
  r.err = ReadFile(io.Path("stderr"));
  return r;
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
