// The 32-bit builds run some widest steps through loops written out by hand
// (8 general and 8 vector registers are too few for GCC there). An
// operation takes one only by naming it; every other operation, and every
// other build, runs the intrinsic code.
#ifndef VELMORA_KERNELS_HAND_LOOP_H
#define VELMORA_KERNELS_HAND_LOOP_H

#include <type_traits>

#include "kernels/isa.h"

VELMORA_KERNELS_BEGIN

// The median rows' pairs have one in every 32-bit build, the correction only
// in the AVX2 one.
#if defined(__i386__)
#define VELMORA_HAND_PAIR_LOOPS 1
#else
#define VELMORA_HAND_PAIR_LOOPS 0
#endif
#if defined(__i386__) && VELMORA_WIDEST_STEP == 16
#define VELMORA_HAND_CORRECT_LOOPS 1
#else
#define VELMORA_HAND_CORRECT_LOOPS 0
#endif

// What an operation's output is, for the hand-written loop of the median rows.
enum class HandLoop {
  kNone,      // no hand-written loop: the intrinsic code
  kGate,      // the one-point gate (OnePointOp)
  kResidual,  // the residual (ResidualOp)
};

// An operation opts in with `static constexpr HandLoop kHandLoop = ...`.
template <class Op, class = void>
struct HandLoopOf {
  static constexpr HandLoop value = HandLoop::kNone;
};
template <class Op>
struct HandLoopOf<Op, std::void_t<decltype(Op::kHandLoop)>> {
  static constexpr HandLoop value = Op::kHandLoop;
};

VELMORA_KERNELS_END

#endif  // VELMORA_KERNELS_HAND_LOOP_H
