// One band of rows of an 8-bit RGBA frame through every pass on one worker.
// The band holds its rows and the halo the passes reach beyond them in two
// working images small enough to stay in the core's cache. Its conversion in,
// each application's passes and its conversion out follow one another a few
// rows apart, each as far as the one before it allows, so that a row is still
// in the first-level cache when the next pass reads it. A pass reads three
// rows of the pass before it, so every pass makes one row fewer at each side
// of the band that is not the frame's edge; rows at the frame's edges are
// made as the whole frame makes them, and the result is the same to the bit.
#ifndef VELMORA_ENGINE_RGBA_BAND_H
#define VELMORA_ENGINE_RGBA_BAND_H

#include <stddef.h>
#include <stdint.h>

#include "convert/row_sets.h"
#include "engine/frame_runner.h"
#include "kernels/passes.h"

namespace engine {

// Applications a band runs through; more go through whole-frame images.
constexpr int kMostBandApplications = 8;

// Rows a band reads beyond each side of the rows it makes: one per pass.
inline int HaloRows(const FrameSettings& s) { return s.one_point ? s.count : 2 * s.count; }

// What every band of a frame shares.
struct RgbaBands {
  const kernels::PassSet* set;
  const convert::RowConversions* rows;
  const uint8_t* in;  // w x h pixels of straight RGBA, rows 4·w bytes apart
  uint8_t* out;       // the same geometry; in itself where the frame is filtered in place
  int w, h;
  ptrdiff_t stride;  // values from a working row to the next
  FrameSettings settings;
  int step_rows;  // rows converted in at a time (even)
};

// Where a band's rows out go. In place, a band's rows that its neighbours
// read as their halo are set aside, and written by PutAsideRowsBack once
// the bands that read them are done.
struct RowsAside {
  uint8_t* rows;    // 2·halo rows of 4·w bytes: null where nothing is set aside
  int top, bottom;  // rows at each end of the band
};

// Rows [begin, end) of the frame, in the working images edit and temp, each
// of (end - begin + 2·halo) rows at the frame's stride.
void RunRgbaBand(const RgbaBands& f, int begin, int end, int16_t* edit, int16_t* temp,
                 const RowsAside& aside);

// The rows RunRgbaBand set aside for rows [begin, end), into the frame: those
// of its top end, of its bottom end, or both.
void PutAsideRowsBack(const RgbaBands& f, int begin, int end, const RowsAside& aside, bool top,
                      bool bottom);

}  // namespace engine

#endif  // VELMORA_ENGINE_RGBA_BAND_H
