// Images placed against inaccessible pages, with every byte around the picture
// (the stride, the gaps before and after) filled with random bytes and checked
// afterwards, so that a stray read faults and a stray write is reported.
#ifndef VELMORA_TESTS_GUARDED_H
#define VELMORA_TESTS_GUARDED_H

#include <stdint.h>

#include <string>

#include "host/filter.h"
#include "tests/model.h"

namespace guarded {

enum class Placement {
  kEndAtGuard,    // the last row's last value touches the page after it
  kStartAtGuard,  // the first row's first value follows the page before it
};

// Where the picture's first byte lies: `bytes` past a multiple of `modulus`,
// as close to the guard as that allows.
struct StartOffset {
  int modulus;
  int bytes;
  static StartOffset Tight() { return {1, 0}; }  // right against the guard
  static StartOffset Aligned16() { return {16, 0}; }
  static StartOffset At64(int bytes) { return {64, bytes & 63}; }
};

// Any record a broken host might send: where w, h or max_w is not positive the
// picture is empty and every byte is surroundings; where max_w < w the rows
// overlap. Under AddressSanitizer the surroundings are also poisoned, so that
// a stray read inside the mapping (the stride, the gaps) is reported too.
class Image {
 public:
  // max_w in pixels; aligned: the image starts on a 16-byte boundary (with
  // kEndAtGuard the gap to the guard is then under 16 bytes).
  Image(const char* name, int w, int h, int max_w, Placement placement, bool aligned,
        uint32_t fill_seed);
  Image(const char* name, int w, int h, int max_w, Placement placement, StartOffset start,
        uint32_t fill_seed, size_t pixel_bytes = sizeof(PIXEL_YC));
  // A plain run of bytes, right against the guard on the placement's side.
  Image(const char* name, size_t bytes, Placement placement, uint32_t fill_seed);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  PIXEL_YC* pixels() const { return pixels_; }
  uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(pixels_); }
  // The picture's rows in order (with overlapping rows the later ones win);
  // no-ops and an empty picture where the picture is empty.
  void Write(const model::Raster& p);
  model::Raster Read() const;
  // Empty when no byte outside the picture changed; else where the first one is.
  std::string CheckSurroundings() const;

 private:
  bool InPicture(size_t offset) const;  // offset from pixels_ in bytes
  bool Empty() const { return picture_ == 0; }
  void Poison(bool on) const;

  const char* name_;
  int w_, h_, max_w_;
  size_t pixel_bytes_;
  size_t picture_ = 0;       // bytes from the first row's start to the last row's end
  uint8_t* base_ = nullptr;  // first accessible byte
  size_t span_ = 0;          // accessible bytes
  size_t map_bytes_ = 0;
  uint8_t* map_ = nullptr;
  PIXEL_YC* pixels_ = nullptr;
  std::string fill_;
};

// What a fault report names: set before each case, printed if it crashes.
void SetCurrentCase(const std::string& description);
// Installs the fault handler that names the image and the side of a stray
// access, then hands the fault on to a handler installed before it (a
// sanitizer's, for its stack trace), or else exits with status 3.
void InstallFaultReporter();

}  // namespace guarded

#endif  // VELMORA_TESTS_GUARDED_H
