// The order of passes over a frame in five-point mode, which every host of
// the filter follows: the frame is cut into bands from the top; each band's
// residuals, then its correction one row behind, so that a band's residual
// pass reads only rows that no correction has touched yet.
#ifndef VELMORA_ENGINE_BAND_SCHEDULE_H
#define VELMORA_ENGINE_BAND_SCHEDULE_H

#include <stdint.h>

namespace engine {

// Tall frames take more bands, so that a band's residuals are still in cache
// when its correction reads them.
inline int FivePointBands(int h) {
  if (h > 959) return 3;
  if (h > 479) return 2;
  return 1;
}

struct FivePointBand {
  int residual_begin, residual_end;  // rows whose residuals the band forms
  int correct_begin, correct_end;    // rows it corrects
};

// Band `band` of `bands` of a frame of h rows. The classic edge rules leave
// the first and the last row alone, so only frames with rows between them
// (h >= 3) have corrections there; under the replicating ones (all_rows)
// every row is corrected, the last band's down to the last row.
inline FivePointBand FivePointBandOf(int h, int band, int bands, bool all_rows = false) {
  FivePointBand b;
  // 64-bit products: the cut of a huge height must not overflow.
  b.residual_begin = static_cast<int>(static_cast<int64_t>(band) * h / bands);
  b.residual_end = static_cast<int>(static_cast<int64_t>(band + 1) * h / bands);
  // Without such rows (corrupt heights among them) there is nothing to correct.
  b.correct_begin = b.correct_end = 0;
  if (h >= (all_rows ? 1 : 3)) {
    b.correct_begin = band == 0 ? (all_rows ? 0 : 1) : b.residual_begin - 1;
    b.correct_end = all_rows && band == bands - 1 ? h : b.residual_end - 1;
  }
  return b;
}

// The bands of every application from the top: f(application, band index, band).
template <class F>
void ForEachFivePointBand(int h, int count, int bands, bool all_rows, const F& f) {
  for (int it = 0; it < count; ++it)
    for (int b = 0; b < bands; ++b) f(it, b, FivePointBandOf(h, b, bands, all_rows));
}

}  // namespace engine

#endif  // VELMORA_ENGINE_BAND_SCHEDULE_H
