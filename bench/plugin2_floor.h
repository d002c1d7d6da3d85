// What velmora.auf2's call cannot go below with its own conversions and
// passes, timed in the same rounds as the call: the frame's RGBA rows
// converted in and out alone, and the passes alone on band images that stay
// in each core's cache, each shared by a pool of every core; and that pool's
// round of an empty job, what waking the workers and waiting for them costs.
#ifndef VELMORA_BENCH_PLUGIN2_FLOOR_H
#define VELMORA_BENCH_PLUGIN2_FLOOR_H

#include <stdint.h>

#include <atomic>

#include "engine/pool.h"
#include "kernels/passes.h"

namespace bench {

class Plugin2Floor {
 public:
  // Frames of w x h straight RGBA at MSE 108, five-point or one-point.
  Plugin2Floor(int w, int h, bool one_point);
  Plugin2Floor(const Plugin2Floor&) = delete;
  Plugin2Floor& operator=(const Plugin2Floor&) = delete;
  ~Plugin2Floor();

  // Each row of rgba to yc and back in place, in pieces of a band's rows.
  void Convert(uint8_t* rgba);
  // The passes over band images of the runner's height, as many bands as
  // the frame holds, shared by the workers.
  void Passes();
  // A job that does nothing on every worker.
  void Wake();

 private:
  static void ConvertJob(int worker, int workers, void* self);
  static void PassesJob(int worker, int workers, void* self);
  int16_t* Images(int worker) const;

  engine::Pool pool_;
  const kernels::PassSet* set_;
  int w_, h_;
  bool one_point_;
  ptrdiff_t stride_;
  uint8_t* rgba_ = nullptr;
  int16_t* images_ = nullptr;  // per worker, two band images
  // The next piece of work, taken by whichever worker is free, as the
  // runner's bands are.
  std::atomic<int> next_{0};
};

}  // namespace bench

#endif  // VELMORA_BENCH_PLUGIN2_FLOOR_H
