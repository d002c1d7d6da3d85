// The three passes over a frame. Each is a worker of the host's executor:
// it runs once per thread on that thread's share of the rows.
#ifndef VELMORA_KERNELS_PASSES_H
#define VELMORA_KERNELS_PASSES_H

#include <stdint.h>

#include "host/filter.h"
#include "plugin/entry.h"

extern "C" {

// Handed to every pass as param1. The passes only read it.
struct PassParams {
  int32_t threshold;
  int32_t row_begin;
  int32_t row_end;
};

// Residuals value - Median9 of rows [row_begin, row_end) into ycp_temp.
VELMORA_HOST_CALLED void ResidualPass(int thread_id, int thread_num, void* params,
                                      void* fpip);
// Corrects rows [row_begin, row_end) of ycp_edit in place from the residuals.
VELMORA_HOST_CALLED void MseCorrectPass(int thread_id, int thread_num, void* params,
                                        void* fpip);
// One application of the one-point filter, ycp_edit into ycp_temp.
VELMORA_HOST_CALLED void OnePointPass(int thread_id, int thread_num, void* params,
                                      void* fpip);

// The same passes with 16-value steps, for processors with AVX2.
VELMORA_HOST_CALLED void ResidualPassAvx2(int thread_id, int thread_num, void* params,
                                          void* fpip);
VELMORA_HOST_CALLED void MseCorrectPassAvx2(int thread_id, int thread_num, void* params,
                                            void* fpip);
VELMORA_HOST_CALLED void OnePointPassAvx2(int thread_id, int thread_num, void* params,
                                          void* fpip);

}  // extern "C"

// The passes of one instruction set, as the driver hands them out.
struct PassSet {
  const char* name;
  MULTI_THREAD_FUNC residual;
  MULTI_THREAD_FUNC correct;
  MULTI_THREAD_FUNC one_point;
};

#endif  // VELMORA_KERNELS_PASSES_H
