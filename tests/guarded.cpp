#include "tests/guarded.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <random>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_GUARDED_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_GUARDED_ASAN 1
#endif
#endif
#ifdef VELMORA_GUARDED_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace guarded {
namespace {

const size_t kPage = 4096;

struct GuardRegion {
  const char* name;
  uintptr_t before_lo, before_hi;  // the page in front of the image's bytes
  uintptr_t after_lo, after_hi;    // the page behind them
  uintptr_t first, end;            // the picture's bytes
};

std::mutex g_mutex;
std::vector<GuardRegion> g_regions;
char g_case[512] = "";

void Report(uintptr_t addr) {
  char line[800];
  int len = 0;
  for (const GuardRegion& g : g_regions) {
    if (addr >= g.before_lo && addr < g.before_hi) {
      len = snprintf(line, sizeof line,
                     "stray access %lu bytes BEFORE the start of image '%s' [%s]\n",
                     static_cast<unsigned long>(g.first - addr), g.name, g_case);
    } else if (addr >= g.after_lo && addr < g.after_hi) {
      len = snprintf(line, sizeof line, "stray access %lu bytes AFTER the end of image '%s' [%s]\n",
                     static_cast<unsigned long>(addr - g.end + 1), g.name, g_case);
    }
  }
  if (len == 0) {
    len = snprintf(line, sizeof line, "fault at %p outside every guard [%s]\n",
                   reinterpret_cast<void*>(addr), g_case);
  }
  fwrite(line, 1, static_cast<size_t>(len), stderr);
  fflush(stderr);
}

#ifdef _WIN32
LONG CALLBACK OnFault(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
    return EXCEPTION_CONTINUE_SEARCH;
  Report(static_cast<uintptr_t>(e->ExceptionRecord->ExceptionInformation[1]));
  ExitProcess(3);
}
#else
struct sigaction g_previous_segv, g_previous_bus;

void OnFault(int sig, siginfo_t* info, void*) {
  Report(reinterpret_cast<uintptr_t>(info->si_addr));
  const struct sigaction& previous = sig == SIGSEGV ? g_previous_segv : g_previous_bus;
  const bool handled = (previous.sa_flags & SA_SIGINFO)
                           ? previous.sa_sigaction != nullptr
                           : previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN;
  if (!handled) _exit(3);
  // Returning runs the faulting access again, now into the previous handler.
  sigaction(sig, &previous, nullptr);
}
#endif

}  // namespace

void SetCurrentCase(const std::string& description) {
  snprintf(g_case, sizeof g_case, "%s", description.c_str());
}

void InstallFaultReporter() {
  static bool installed = false;  // a second install would chain to itself
  if (installed) return;
  installed = true;
#ifdef _WIN32
  AddVectoredExceptionHandler(1, OnFault);
#else
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnFault;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &sa, &g_previous_segv);
  sigaction(SIGBUS, &sa, &g_previous_bus);
#endif
}

Image::Image(const char* name, int w, int h, int max_w, Placement placement, bool aligned,
             uint32_t fill_seed)
    : Image(name, w, h, max_w, placement, aligned ? StartOffset::Aligned16() : StartOffset::Tight(),
            fill_seed) {}

Image::Image(const char* name, size_t bytes, Placement placement, uint32_t fill_seed)
    : Image(name, static_cast<int>(bytes), 1, static_cast<int>(bytes), placement,
            StartOffset::Tight(), fill_seed, 1) {}

Image::Image(const char* name, int w, int h, int max_w, Placement placement,
             StartOffset start_offset, uint32_t fill_seed, size_t pixel_bytes)
    : name_(name), w_(w), h_(h), max_w_(max_w), pixel_bytes_(pixel_bytes) {
  if (w > 0 && h > 0 && max_w > 0)
    picture_ = (static_cast<size_t>(h) - 1) * static_cast<size_t>(max_w) * pixel_bytes_ +
               static_cast<size_t>(w) * pixel_bytes_;
  const size_t modulus = static_cast<size_t>(start_offset.modulus);
  const size_t data_pages = (picture_ + modulus + kPage - 1) / kPage + (picture_ == 0);
  map_bytes_ = (data_pages + 2) * kPage;
#ifdef _WIN32
  map_ = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, map_bytes_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD old;
  VirtualProtect(map_, kPage, PAGE_NOACCESS, &old);
  VirtualProtect(map_ + map_bytes_ - kPage, kPage, PAGE_NOACCESS, &old);
#else
  void* m = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    fprintf(stderr, "guarded: cannot map %lu bytes for image '%s'\n",
            static_cast<unsigned long>(map_bytes_), name);
    abort();
  }
  map_ = static_cast<uint8_t*>(m);
  mprotect(map_, kPage, PROT_NONE);
  mprotect(map_ + map_bytes_ - kPage, kPage, PROT_NONE);
#endif
  base_ = map_ + kPage;
  span_ = data_pages * kPage;
  const size_t bytes = static_cast<size_t>(start_offset.bytes);
  uint8_t* start;
  if (placement == Placement::kStartAtGuard) {
    start = base_ + bytes;  // base_ is page-aligned
  } else {
    start = base_ + span_ - picture_;
    start -= (reinterpret_cast<uintptr_t>(start) - bytes) % modulus;
  }
  pixels_ = reinterpret_cast<PIXEL_YC*>(start);

  std::mt19937 rng(fill_seed);
  fill_.resize(span_);
  for (char& c : fill_) c = static_cast<char>(rng());
  memcpy(base_, fill_.data(), span_);

  std::lock_guard<std::mutex> lock(g_mutex);
  const uintptr_t first = reinterpret_cast<uintptr_t>(start);
  g_regions.push_back({name_, reinterpret_cast<uintptr_t>(map_), reinterpret_cast<uintptr_t>(base_),
                       reinterpret_cast<uintptr_t>(base_ + span_),
                       reinterpret_cast<uintptr_t>(map_ + map_bytes_), first, first + picture_});
  Poison(true);
}

Image::~Image() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (size_t i = 0; i < g_regions.size(); ++i) {
      if (g_regions[i].first == reinterpret_cast<uintptr_t>(pixels_)) {
        g_regions.erase(g_regions.begin() + static_cast<long>(i));
        break;
      }
    }
  }
  Poison(false);  // the shadow outlives the mapping
#ifdef _WIN32
  VirtualFree(map_, 0, MEM_RELEASE);
#else
  munmap(map_, map_bytes_);
#endif
}

void Image::Poison(bool on) const {
#ifdef VELMORA_GUARDED_ASAN
  if (!on) {
    ASAN_UNPOISON_MEMORY_REGION(base_, span_);
    return;
  }
  uint8_t* pic = reinterpret_cast<uint8_t*>(pixels_);
  ASAN_POISON_MEMORY_REGION(base_, static_cast<size_t>(pic - base_));
  ASAN_POISON_MEMORY_REGION(pic + picture_, static_cast<size_t>(base_ + span_ - pic - picture_));
  const size_t stride = static_cast<size_t>(max_w_) * pixel_bytes_,
               row = static_cast<size_t>(w_) * pixel_bytes_;
  if (Empty() || stride <= row) return;
  for (int r = 0; r + 1 < h_; ++r)
    ASAN_POISON_MEMORY_REGION(pic + static_cast<size_t>(r) * stride + row, stride - row);
#else
  (void)on;
#endif
}

void Image::Write(const model::Raster& p) {
  if (Empty()) return;
  Poison(false);
  for (int r = 0; r < h_; ++r)
    memcpy(reinterpret_cast<int16_t*>(pixels_ + static_cast<size_t>(r) * max_w_),
           &p.v[static_cast<size_t>(r) * 3 * w_], static_cast<size_t>(w_) * 6);
  Poison(true);
}

model::Raster Image::Read() const {
  if (Empty()) return model::Raster();
  model::Raster p(w_, h_);
  Poison(false);
  for (int r = 0; r < h_; ++r)
    memcpy(&p.v[static_cast<size_t>(r) * 3 * w_],
           reinterpret_cast<const int16_t*>(pixels_ + static_cast<size_t>(r) * max_w_),
           static_cast<size_t>(w_) * 6);
  Poison(true);
  return p;
}

bool Image::InPicture(size_t offset) const {
  if (offset >= picture_) return false;
  const size_t stride = static_cast<size_t>(max_w_) * pixel_bytes_,
               row = static_cast<size_t>(w_) * pixel_bytes_;
  // Rows that touch or overlap leave no gap between them.
  return stride <= row || offset % stride < row;
}

std::string Image::CheckSurroundings() const {
  const uint8_t* pic = reinterpret_cast<const uint8_t*>(pixels_);
  Poison(false);
  size_t i = 0;
  while (i < span_ && (base_[i] == static_cast<uint8_t>(fill_[i]) ||
                       (base_ + i >= pic && InPicture(static_cast<size_t>(base_ + i - pic)))))
    ++i;
  Poison(true);
  if (i == span_) return std::string();
  const uint8_t* p = base_ + i;
  char buf[200];
  if (p < pic) {
    snprintf(buf, sizeof buf, "image '%s': byte %lu before the picture was written", name_,
             static_cast<unsigned long>(pic - p));
  } else if (static_cast<size_t>(p - pic) >= picture_) {
    snprintf(buf, sizeof buf, "image '%s': byte %lu after the end of the picture was written%s",
             name_, static_cast<unsigned long>(static_cast<size_t>(p - pic) - picture_ + 1),
             Empty() ? " (the record describes no picture)" : " (after the last row)");
  } else {
    const size_t off = static_cast<size_t>(p - pic);
    const size_t stride = static_cast<size_t>(max_w_) * pixel_bytes_;
    snprintf(buf, sizeof buf,
             "image '%s': byte %lu right of the picture in row %lu was written (stride)", name_,
             static_cast<unsigned long>(off % stride - static_cast<size_t>(w_) * pixel_bytes_ + 1),
             static_cast<unsigned long>(off / stride));
  }
  return buf;
}

}  // namespace guarded
