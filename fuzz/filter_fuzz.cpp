// Whole frames through func_init and func_proc, as the stand-in calls them, on
// guarded images compared with the scalar model. The input chooses the record
// and the settings, including ones no editor sends: sizes that are zero or
// negative, strides narrower than the picture, thresholds and counts outside
// the track ranges, up to 64 threads, a null or a misbehaving executor.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tests/support.h"

namespace {

using guarded::Placement;

int Threshold(fuzz::Input& in) {
  static const int kSpecial[] = {0,      1,     4096,  4097,   20724,   20725,   -20724,
                                 -20725, 32767, 32768, -32768, -32769,  65535,   65536,
                                 65644,  -1,    -108,  -4096,  INT_MIN, INT_MAX, 0x7FFF0000};
  switch (in.Byte() % 8) {
    case 4: return in.Range(0, 16);
    case 5: return kSpecial[in.Byte() % (sizeof kSpecial / sizeof kSpecial[0])];
    case 6: return static_cast<int>(in.Bits32());
    case 7: return in.Bit() ? 4096 + in.Range(1, 65536) : -in.Range(1, 65536);
    default: return in.Range(0, 4096);
  }
}

int Iterations(fuzz::Input& in) {
  static const int kOutside[] = {0, -1, -7, INT_MIN, 9, 10, 12};
  const uint32_t v = in.Byte();
  return v < 200 ? 1 + static_cast<int>(v % 8) : kOutside[v % 7];
}

// A size a broken host might send in place of a picture's.
int BrokenSize(fuzz::Input& in) {
  static const int kBad[] = {0, -1, -8, -1000, INT_MIN};
  return kBad[in.Byte() % 5];
}

// The record's geometry and the images' layout.
void Geometry(fuzz::Input& in, support::FrameCase* fc) {
  const int layout = static_cast<int>(in.Byte() % 4);
  static const int kWide[] = {127, 128, 129, 255, 256, 257, 640, 1001, 1920};
  bool stride_given = false;
  switch (in.Byte() % 16) {
    case 7: fc->w = in.Range(1, 8), fc->h = in.Range(1, 8); break;
    case 8:
    case 9:
      fc->w = in.Bit() ? kWide[in.Byte() % 9] : in.Range(64, 1100);
      fc->h = in.Range(1, 5);
      break;
    case 10: fc->w = in.Range(1, 12), fc->h = in.Range(440, 1000); break;  // the band cuts
    case 11: {
      fc->w = in.Range(1, 40), fc->h = in.Range(1, 12), fc->max_w = in.Range(1, 48);
      const uint32_t bad = in.Byte();  // at least one of the three
      if (bad & 1u) fc->w = BrokenSize(in);
      if (bad & 2u) fc->h = BrokenSize(in);
      if ((bad & 4u) || !(bad & 3u)) fc->max_w = BrokenSize(in);
      stride_given = true;
      break;
    }
    case 12:
    case 13:
      fc->w = in.Range(2, 72), fc->h = in.Range(2, 16);
      fc->max_w = in.Range(1, fc->w - 1);
      stride_given = true;
      break;
    case 14: {
      // One row: the stride is never used, whatever it says.
      fc->w = in.Range(1, 200), fc->h = 1;
      const int kind = static_cast<int>(in.Byte() % 4);
      fc->max_w = kind == 0   ? INT_MAX
                  : kind == 1 ? 1 << 28
                  : kind == 2 ? in.Range(1, fc->w)
                              : fc->w + in.Range(0, 9);
      stride_given = true;
      break;
    }
    case 15: fc->w = in.Range(1, 5), fc->h = in.Range(1, 3); break;
    default: fc->w = in.Range(1, 72), fc->h = in.Range(1, 24); break;
  }
  // 0, 1: the kernels' aligned path (rows on 16-byte boundaries, either side of
  // 32); 2: right against the guards; 3: any even start.
  fc->aligned = layout < 2;
  if (layout < 2) {
    fc->edit_offset = 16 * in.Range(0, 3);
    fc->temp_offset = 16 * in.Range(0, 3);
  } else if (layout == 3) {
    fc->edit_offset = 2 * in.Range(0, 31);
    fc->temp_offset = 2 * in.Range(0, 31);
  }
  if (!stride_given)
    fc->max_w = layout < 2 ? ((fc->w + 7) & ~7) + 8 * in.Range(0, 3) : fc->w + in.Range(0, 11);
}

model::Raster MakeInput(fuzz::Input& in, const support::FrameCase& fc) {
  if (fc.w <= 0 || fc.h <= 0) return model::Raster();
  const uint32_t kind = in.Byte() % 5;
  // Noise around the gate's width makes both sides of every gate likely.
  const int64_t t = std::min<int64_t>(40000, std::abs(static_cast<int64_t>(fc.mse)));
  const int noise = static_cast<int>(std::max<int64_t>(1, t * (6 + in.Byte() % 24) / 10));
  std::mt19937 rng(fc.seed);
  model::Raster p =
      kind < 4 ? support::MakePicture(fc.w, fc.h, static_cast<support::Content>(kind), noise, rng)
               : model::Raster(fc.w, fc.h);
  // The rest of the input: the picture itself, repeated (raw), or laid over it.
  const size_t start = kind < 4 ? in.Bits16() % p.v.size() : 0;
  const size_t count = in.left() / 2;
  if (count == 0) return p;
  const uint8_t* raw = in.rest();
  const size_t n = kind < 4 ? std::min(count, p.v.size() - start) : p.v.size();
  for (size_t k = 0; k < n; ++k) {
    const uint8_t* b = raw + 2 * (k % count);
    p.v[start + k] = static_cast<int16_t>(b[0] | b[1] << 8);
  }
  return p;
}

void SetPassChoice(bool force_sse2) {
#ifdef _WIN32
  _putenv(force_sse2 ? "VELMORA_FORCE_SSE2=1" : "VELMORA_FORCE_SSE2=0");
#else
  setenv("VELMORA_FORCE_SSE2", force_sse2 ? "1" : "0", 1);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  guarded::InstallFaultReporter();
  support::Table();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  support::FrameCase fc;
  const uint32_t flags = in.Byte();
  fc.one_point = (flags & 1u) != 0;
  const bool force_sse2 = (flags & 2u) != 0;
  fc.edit_place = (flags & 8u) ? Placement::kStartAtGuard : Placement::kEndAtGuard;
  fc.temp_place = (flags & 16u) ? Placement::kStartAtGuard : Placement::kEndAtGuard;
  Geometry(in, &fc);
  fc.mse = Threshold(in);
  fc.iterations = Iterations(in);
  // The stand-in keeps one pool per count, so the counts come from a short list.
  static const int kThreads[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, 3, 4, 12, 16, 31, 32, 63, 64};
  fc.threads = kThreads[in.Byte() % (sizeof kThreads / sizeof kThreads[0])];
  fc.stray_workers = (flags & 4u) != 0 && fc.threads > 0;
  // Overlapping rows shared out to threads at once race by the host's own
  // doing (in either mode); such frames run on one thread.
  if (fc.h > 1 && fc.max_w < fc.w && !fc.stray_workers) fc.threads = std::min(fc.threads, 1);
  fc.misalign = 4 * static_cast<int>(in.Byte() % 4);
  fc.seed = in.Bits32();
  const model::Raster picture = MakeInput(in, fc);

  SetPassChoice(force_sse2);
  const std::string failure = support::RunAndCheck(fc, picture);
  if (!failure.empty()) {
    fprintf(stderr, "velmora-fuzz-filter: %s [passes: %s]\n", failure.c_str(),
            force_sse2 ? "SSE2 forced" : "the processor's best");
    abort();
  }
  return 0;
}
