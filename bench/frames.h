// The frames every benchmark runs on, the per-frame clock, and a check that
// the code being timed gives the scalar model's result through the same host.
#ifndef VELMORA_BENCH_FRAMES_H
#define VELMORA_BENCH_FRAMES_H

#include <string>
#include <vector>

#include "standin/host.h"

namespace bench {

struct FrameShape {
  std::string name;
  int w;
  int h;
  bool random;  // uniform noise over the host's ranges instead of smooth content with grain
};

// 1280x720, 1920x1080, 3840x2160 smooth with grain, and 1920x1080 random.
std::vector<FrameShape> StandardFrames();
// One small frame of each kind, for the smoke run.
std::vector<FrameShape> SmokeFrames();

void FillFrame(const FrameShape& shape, standin::FrameBuffers* frame);

double NowNs();

// "a,b,c" as its items.
std::vector<std::string> SplitList(const char* s);

// The flags both timers take: --frames=A,B, --threads=1,all, --samples=N and
// --smoke. Parse returns false for any other argument.
struct TimerFlags {
  std::vector<std::string> frames, threads;
  int samples;
  bool smoke = false;
  bool Parse(const char* arg);
};
double Median(std::vector<double> v);

// Bytes one application moves at least: the image read once and written once.
double FrameBytes(const FrameShape& shape);
double FrameValues(const FrameShape& shape);

// Runs both modes through host on a small frame and compares with the scalar
// model; false, with the first difference in *error, where they differ.
bool CheckAgainstModel(standin::Host* host, std::string* error);

}  // namespace bench

#endif  // VELMORA_BENCH_FRAMES_H
