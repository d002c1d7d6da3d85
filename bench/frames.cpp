#include "bench/frames.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "tests/model.h"

namespace bench {

std::vector<FrameShape> StandardFrames() {
  return {{"720p", 1280, 720, false},
          {"1080p", 1920, 1080, false},
          {"2160p", 3840, 2160, false},
          {"1080p-random", 1920, 1080, true}};
}

std::vector<FrameShape> SmokeFrames() {
  return {{"smoke", 70, 41, false}, {"smoke-random", 70, 41, true}};
}

void FillFrame(const FrameShape& shape, standin::FrameBuffers* frame) {
  std::mt19937 rng(shape.w * 7919u + shape.h);
  std::uniform_int_distribution<int> luma(0, 4096), chroma(-2048, 2048);
  // The waves are separable, and the grain is the sum of four uniform bytes
  // (near enough Gaussian, sd 40): cheap enough that a 4K frame is ready at
  // once even in the 32-bit build under wine.
  std::vector<float> sx(shape.w), cx(shape.w), cy(shape.h), sy(shape.h);
  for (int x = 0; x < shape.w; ++x)
    sx[x] = std::sin(x * 0.013f), cx[x] = -200 * std::cos(x * 0.008f);
  for (int y = 0; y < shape.h; ++y)
    cy[y] = 1200 * std::cos(y * 0.017f), sy[y] = 300 * std::sin(y * 0.01f);
  auto grain = [&rng]() {
    const uint32_t r = rng();
    const int sum = (r & 255) + ((r >> 8) & 255) + ((r >> 16) & 255) + (r >> 24) - 510;
    return sum * (40.0f / 147.8f);
  };
  auto clamp16 = [](float v) {
    return static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, v)));
  };
  for (int y = 0; y < shape.h; ++y) {
    PIXEL_YC* row = frame->EditRow(y);
    for (int x = 0; x < shape.w; ++x) {
      if (shape.random) {
        row[x] = {static_cast<int16_t>(luma(rng)), static_cast<int16_t>(chroma(rng)),
                  static_cast<int16_t>(chroma(rng))};
        continue;
      }
      row[x] = {clamp16(2048 + sx[x] * cy[y] + grain()), clamp16(sy[y] + grain()),
                clamp16(cx[x] + grain())};
    }
  }
}

std::vector<std::string> SplitList(const char* s) {
  std::vector<std::string> out(1);
  for (; *s; ++s) {
    if (*s == ',') {
      out.emplace_back();
    } else {
      out.back() += *s;
    }
  }
  return out;
}

bool TimerFlags::Parse(const char* a) {
  if (strcmp(a, "--smoke") == 0) {
    smoke = true;
  } else if (strncmp(a, "--frames=", 9) == 0) {
    frames = SplitList(a + 9);
  } else if (strncmp(a, "--threads=", 10) == 0) {
    threads = SplitList(a + 10);
  } else if (strncmp(a, "--samples=", 10) == 0) {
    samples = atoi(a + 10);
  } else {
    return false;
  }
  return true;
}

double NowNs() {
  return std::chrono::duration<double, std::nano>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double FrameBytes(const FrameShape& shape) { return 2.0 * 6.0 * shape.w * shape.h; }
double FrameValues(const FrameShape& shape) { return 3.0 * shape.w * shape.h; }

bool CheckAgainstModel(standin::Host* host, std::string* error) {
  for (const FrameShape& shape : SmokeFrames()) {
    for (int one_point = 0; one_point <= 1; ++one_point) {
      standin::FrameBuffers frame(shape.w, shape.h);
      FillFrame(shape, &frame);
      model::Raster in(shape.w, shape.h);
      for (int y = 0; y < shape.h; ++y)
        for (int j = 0; j < in.n(); ++j)
          in.at(y, j) = reinterpret_cast<const int16_t*>(frame.EditRow(y))[j];
      const int saved_check = host->check(0), saved_count = host->track(1);
      host->SetCheck(0, one_point);
      host->SetTrack(1, 2);
      host->Process(frame.info());
      const model::Raster want = model::Filter(in, host->track(0), 2, one_point != 0);
      host->SetCheck(0, saved_check);
      host->SetTrack(1, saved_count);
      for (int y = 0; y < shape.h; ++y)
        for (int j = 0; j < in.n(); ++j) {
          const int got = reinterpret_cast<const int16_t*>(frame.EditRow(y))[j];
          if (got == want.at(y, j)) continue;
          char buf[200];
          snprintf(buf, sizeof buf, "%s %s: row %d value %d is %d, the model gives %d",
                   shape.name.c_str(), one_point ? "one-point" : "five-point", y, j, got,
                   want.at(y, j));
          *error = buf;
          return false;
        }
    }
  }
  return true;
}

}  // namespace bench
