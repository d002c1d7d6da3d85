
namespace kernels {

// Switches for the tests and the benchmarks, which compare a kernel's paths
// with each other; every product leaves KernelArgs::switches 0.
#ifndef VELMORA_KERNELS_SWITCHES_H
#define VELMORA_KERNELS_SWITCHES_H

enum KernelSwitches {
  kPassNoHandLoop = 1,  // the 32-bit AVX2 build's hand-written loops stand aside
  kPassNoFence = 2,     // no store fence after the worker's streamed output
};

}  // namespace kernels

#endif  // VELMORA_KERNELS_SWITCHES_H
