// One pixel of the classic editor's image, the format every pass works in:
// three signed 16-bit values, 6 bytes.
#ifndef VELMORA_HOST_PIXEL_YC_H
#define VELMORA_HOST_PIXEL_YC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int16_t y;
  int16_t cb;
  int16_t cr;
} PIXEL_YC;

#ifdef __cplusplus
}
#endif

#endif  // VELMORA_HOST_PIXEL_YC_H
