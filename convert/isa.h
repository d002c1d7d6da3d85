// The conversions built once per instruction set, like the passes
// (kernels/isa.h): what they share lives in a namespace named after the set
// within convert's, with internal linkage.
#ifndef VELMORA_CONVERT_ISA_H
#define VELMORA_CONVERT_ISA_H

#include "kernels/isa.h"

#define VELMORA_CONVERT_BEGIN       \
  namespace convert {               \
  namespace VELMORA_SET_NAMESPACE { \
  namespace {
#define VELMORA_CONVERT_END \
  }                         \
  }                         \
  }

#endif  // VELMORA_CONVERT_ISA_H
