// Built with the passes' table, without SSE on 32-bit x86.
#include "convert/row_sets.h"

namespace convert {

namespace {

#define VELMORA_ROW_SET_ENTRY(suffix, usable)                                               \
  {RgbaToYcRow_##suffix, YcToRgbaRow_##suffix, Yuv8RowToYc_##suffix, YcRowToLuma8_##suffix, \
   YcRowsToChroma8_##suffix},
// In the order of kPassSets: both come from VELMORA_PASS_SETS.
const RowConversions kRowConversions[] = {VELMORA_PASS_SETS(VELMORA_ROW_SET_ENTRY)};
#undef VELMORA_ROW_SET_ENTRY
static_assert(sizeof kRowConversions / sizeof kRowConversions[0] > 0, "a set at least");

}  // namespace

const RowConversions& RowConversionsFor(const kernels::PassSet& set) {
  return kRowConversions[&set - kernels::kPassSets];
}

}  // namespace convert
