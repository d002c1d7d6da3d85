// The fuzzer's bytes as a stream of small decisions, read from the front.
// Past the end every read gives 0, so every input, even an empty one, decodes.
#ifndef VELMORA_FUZZ_FUZZ_INPUT_H
#define VELMORA_FUZZ_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  uint32_t Byte() { return p_ < end_ ? *p_++ : 0u; }
  uint32_t Bits16() { return Byte() << 8 | Byte(); }
  uint32_t Bits32() { return Bits16() << 16 | Bits16(); }
  // lo .. hi inclusive, for spans up to 65536.
  int Range(int lo, int hi) {
    const uint32_t span = static_cast<uint32_t>(hi - lo) + 1u;
    return lo + static_cast<int>((span > 256 ? Bits16() : Byte()) % span);
  }
  bool Bit() { return (Byte() & 1u) != 0; }

  const uint8_t* rest() const { return p_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace fuzz

#endif  // VELMORA_FUZZ_FUZZ_INPUT_H
