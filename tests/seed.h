// The seed of every test's random content, so that a failure can be replayed:
// VELMORA_SEED where set, else a fixed one; VELMORA_CASES scales case counts.
#ifndef VELMORA_TESTS_SEED_H
#define VELMORA_TESTS_SEED_H

#include <stdint.h>
#include <stdlib.h>

namespace testseed {

inline uint32_t BaseSeed() {
  const char* s = getenv("VELMORA_SEED");
  return s != nullptr ? static_cast<uint32_t>(strtoul(s, nullptr, 0)) : 20261222u;
}

inline int CaseCount(int default_count) {
  const char* s = getenv("VELMORA_CASES");
  return s != nullptr ? atoi(s) : default_count;
}

}  // namespace testseed

#endif  // VELMORA_TESTS_SEED_H
