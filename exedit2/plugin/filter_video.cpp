#include "exedit2/plugin/filter_video.h"

#include <stdint.h>
#include <stdlib.h>
#include <windows.h>

#include "engine/image.h"
#include "engine/pool.h"
#include "engine/rgba_runner.h"

namespace plugin2 {
namespace {

// `count` items of `size` bytes, 64-byte aligned, or null. The runtime adds
// its alignment to the size unchecked: sizes no object can have (the product
// past 64 bits among them) are refused here, as an allocation that failed.
void* Allocate(size_t count, size_t size) {
  return count <= PTRDIFF_MAX / 2 / size ? engine::AllocateAligned(count * size) : nullptr;
}

// The image in RGBA, kept from call to call and grown when a larger image
// comes. With sides below 2^31 its size fits: 4 · w · h < 2^64.
static_assert(sizeof(size_t) == 8, "the 64-bit host's plug-in");
struct Buffer {
  uint8_t* rgba = nullptr;
  size_t bytes = 0;

  void Free() {
    engine::FreeAligned(rgba);
    *this = Buffer();
  }
  bool Reserve(size_t need) {
    if (need <= bytes) return true;
    engine::FreeAligned(rgba);
    rgba = static_cast<uint8_t*>(Allocate(need, 1));
    bytes = rgba != nullptr ? need : 0;
    return rgba != nullptr;
  }
};

// Everything below is used under g_lock only: calls take turns.
SRWLOCK g_lock = SRWLOCK_INIT;
engine::RgbaRunner g_runner;
bool g_started = false;
Buffer g_buffer;
exedit2::LOG_HANDLE* g_logger = nullptr;

// A line of at most the host's limit, built from pieces.
class LogLine {
 public:
  LogLine& operator<<(const wchar_t* s) {
    while (*s != L'\0' && n_ + 1 < exedit2::kLogMessageMax) text_[n_++] = *s++;
    text_[n_] = L'\0';
    return *this;
  }
  LogLine& operator<<(unsigned long long v) {
    wchar_t digits[24];
    int k = 0;
    do digits[k++] = static_cast<wchar_t>(L'0' + v % 10);
    while ((v /= 10) != 0);
    wchar_t reversed[24];
    for (int i = 0; i < k; ++i) reversed[i] = digits[k - 1 - i];
    reversed[k] = L'\0';
    return *this << reversed;
  }
  const wchar_t* text() const { return text_; }

 private:
  wchar_t text_[exedit2::kLogMessageMax] = {};
  int n_ = 0;
};

// The host stops the later filters and the output on a refused frame; this
// says why.
void LogRefused(int w, int h, double bytes) {
  AcquireSRWLockShared(&g_lock);
  exedit2::LOG_HANDLE* logger = g_logger;
  ReleaseSRWLockShared(&g_lock);
  if (logger == nullptr) return;
  LogLine line;
  line << L"Velmora: a " << static_cast<unsigned long long>(w) << L"x"
       << static_cast<unsigned long long>(h) << L" image was not filtered: its working memory ("
       << static_cast<unsigned long long>(bytes / 1e6 + 0.999)
       << L" MB) could not be allocated, so the later filters and the output stop here";
  logger->error(logger, line.text());
}

// Logical processors of every group, or VELMORA_THREADS where it is a number
// from 1 to 256.
int DefaultWorkers() {
  char text[16];
  const DWORD n = GetEnvironmentVariableA("VELMORA_THREADS", text, sizeof text);
  if (n > 0 && n < sizeof text) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end != text && *end == '\0' && v >= 1 && v <= 256) return static_cast<int>(v);
  }
  const int cores = engine::ProcessorCount();
  return cores > 256 ? 256 : cores;
}

void StartLocked() {
  if (g_started) return;
  g_runner.SetWorkers(DefaultWorkers());
  g_runner.Start();
  g_started = true;
}

}  // namespace

bool FilterVideo(exedit2::PROC_VIDEO* video, const Settings& settings) {
  const int w = video->object->width, h = video->object->height;
  if (w <= 0 || h <= 0) return true;
  // The classic editor's edge rules: the same result as its plug-in's.
  const engine::FrameSettings run = {settings.mse, settings.count, settings.one_point,
                                     kernels::kEdgesClassic, 0};
  const size_t rgba_bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  AcquireSRWLockExclusive(&g_lock);
  StartLocked();
  // The image is filtered where the host put it.
  const bool ok = g_buffer.Reserve(rgba_bytes) && g_runner.Reserve(w, h, run);
  double bytes = 0;
  if (ok) {
    uint8_t* const rgba = g_buffer.rgba;
    video->get_image_data(reinterpret_cast<exedit2::PIXEL_RGBA*>(rgba));
    g_runner.RunFrame({rgba, rgba, w, h}, run);
    video->set_image_data(reinterpret_cast<const exedit2::PIXEL_RGBA*>(rgba), w, h);
  } else {
    bytes = static_cast<double>(rgba_bytes) + g_runner.WorkingBytes(w, h, run);
  }
  ReleaseSRWLockExclusive(&g_lock);
  if (!ok) LogRefused(w, h, bytes);
  return ok;
}

void SetLogger(exedit2::LOG_HANDLE* logger) {
  AcquireSRWLockExclusive(&g_lock);
  g_logger = logger;
  ReleaseSRWLockExclusive(&g_lock);
}

void StartWorkers() {
  AcquireSRWLockExclusive(&g_lock);
  StartLocked();
  ReleaseSRWLockExclusive(&g_lock);
}

void EndWorkers() {
  AcquireSRWLockExclusive(&g_lock);
  g_runner.Stop();
  g_started = false;
  g_buffer.Free();
  ReleaseSRWLockExclusive(&g_lock);
}

}  // namespace plugin2
