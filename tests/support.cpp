/*
 * Draws test pictures, runs them through the plug-in's host calls or straight through single
 * passes, and reports the first value that is off. RunAndCheck takes the whole-frame path: guarded
 * images, a host with its settings, init, process, then the checks, ending with the comparison
 * against the scalar model. RunPass goes below the host and fills a pass's arguments by hand, and
 * RunInEverySet repeats it for each usable set, holding the others to the first one's result.
 * Hosts are kept by thread count between frames, so a frame has to set all its settings before it
 * is processed.
 */
#include "tests/support.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace support {

const char* ContentName(Content c) {
  switch (c) {
    case Content::kRandom: return "random";
    case Content::kExtreme: return "extreme";
    case Content::kSmoothNoise: return "smooth+noise";
    case Content::kFlat: return "flat";
    default: return "?";
  }
}

// The picture depends only on the arguments and the generator's state, so a seed replays it. noise
// must not be negative, since grain draws from -noise to noise.
model::Raster MakePicture(int w, int h, Content c, int noise, std::mt19937& rng) {
  model::Raster p(w, h);
  std::uniform_int_distribution<int> full(-32768, 32767);
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<int> grain(-noise, noise);
  // The difference of the outermost two, 65535, does not fit in 16 bits, which brings out wrapping
  // or saturating arithmetic.
  const int16_t extremes[] = {-32768, -32767, 32767, 0};
  // Divided by 8, the level lies between -4096 and 4095. It is drawn for every content, so the
  // draws that follow start at the same point whichever is asked for.
  const int flat = full(rng) / 8;
  for (int r = 0; r < h; ++r) {
    for (int j = 0; j < p.n(); ++j) {
      int v = 0;
      switch (c) {
        case Content::kRandom: v = full(rng); break;
        case Content::kExtreme: v = extremes[pick(rng)]; break;
        case Content::kSmoothNoise: {
          const int comp = j % 3, x = j / 3;
          // Before the grain, y runs from 548 to 3548 and the other two components from -600 to
          // 600.
          const double base = comp == 0 ? 2048 + 1500 * std::sin(x * 0.11 + r * 0.07)
                                        : 600 * std::cos(x * 0.05 - r * 0.09 + comp);
          v = static_cast<int>(base) + grain(rng);
          break;
        }
        // Mostly one level with steps of the full noise: at noise 40 only grains 21 to 40 raise a
        // value, about one in four. At noise 0 the picture is wholly flat.
        default: v = flat + (grain(rng) > noise / 2 ? noise : 0); break;
      }
      // Clamped while still an int, as narrowing first would wrap a value that the grain carried
      // past the 16-bit range.
      p.at(r, j) = static_cast<int16_t>(std::min(32767, std::max(-32768, v)));
    }
  }
  return p;
}

// Sizes are not compared: got must have at least want's rows and values. A row holds three values
// per pixel, so value 7 is reported as pixel 2, cb.
std::string FirstDifference(const model::Raster& got, const model::Raster& want) {
  for (int r = 0; r < want.h; ++r) {
    for (int j = 0; j < want.n(); ++j) {
      if (got.at(r, j) == want.at(r, j)) continue;
      static const char* comp[] = {"y", "cb", "cr"};
      char buf[160];
      snprintf(buf, sizeof buf,
               "first difference at row %d value %d (pixel %d %s): got %d, want %d", r, j, j / 3,
               comp[j % 3], got.at(r, j), want.at(r, j));
      return buf;
    }
  }
  return std::string();
}

std::vector<const kernels::PassSet*> UsableSets() {
  std::vector<const kernels::PassSet*> sets;
  for (int i = 0; i < kernels::kPassSetCount; ++i)
    if (kernels::kPassSets[i].usable()) sets.push_back(&kernels::kPassSets[i]);
  return sets;
}

const kernels::PassSet* ChosenSet() { return kernels::ChoosePassSet(); }

// Stops the program instead of returning null, so callers use the table without a check of their
// own.
const FILTER_DLL* Table() {
  std::string error;
  const FILTER_DLL* table = standin::LoadedTable(&error);
  if (table == nullptr) {
    fprintf(stderr, "%s\n", error.c_str());
    abort();
  }
  return table;
}

std::string FrameCase::Describe() const {
  char offsets[64] = "";
  // Both are printed as soon as one is set; the other then shows as +-1, meaning not set.
  if (edit_offset >= 0 || temp_offset >= 0)
    snprintf(offsets, sizeof offsets, " edit@64k+%d temp@64k+%d", edit_offset, temp_offset);
  char buf[400];
  snprintf(buf, sizeof buf,
           "w=%d h=%d max_w=%d %s edit@%s temp@%s%s mode=%s MSE=%d count=%d threads=%d%s "
           "stack-4k+%d seed=%u",
           w, h, max_w, aligned ? "aligned" : "unaligned",
           edit_place == guarded::Placement::kEndAtGuard ? "end" : "start",
           temp_place == guarded::Placement::kEndAtGuard ? "end" : "start", offsets,
           one_point ? "one-point" : "five-point", mse, iterations, threads,
           stray_workers ? " (stray workers)" : "", misalign, seed);
  return buf;
}

namespace {

// The executor has no context argument: the count travels beside it.
thread_local int g_stray_thread_num = 1;

// Both ends are included: for 4 threads the worker is called six times, with -1 to 4, one call
// after the other.
BOOL_HOST StrayWorkersExecutor(MULTI_THREAD_FUNC func, void* param1, void* param2) {
  for (int k = -1; k <= g_stray_thread_num; ++k)
    standin::CallWorker(func, k, g_stray_thread_num, param1, param2);
  return HOST_TRUE;
}

// One host per thread count, kept like the editor keeps its pool: starting up
// to 64 threads per frame would cost more than the frame.
standin::Host& HostWithThreads(int threads) {
  static std::map<int, std::unique_ptr<standin::Host>> hosts;
  // A count seen for the first time gets an empty pointer here, which the next line fills. Nothing
  // is ever erased, so the returned reference stays good.
  std::unique_ptr<standin::Host>& h = hosts[threads];
  if (!h) h.reset(new standin::Host(Table(), threads));
  return *h;
}

guarded::StartOffset Start(int offset, bool aligned) {
  // 0 counts as given and asks for a start right on a 64-byte boundary.
  if (offset >= 0) return guarded::StartOffset::At64(offset);
  return aligned ? guarded::StartOffset::Aligned16() : guarded::StartOffset::Tight();
}

}  // namespace

// The checks run from the outside in: return values, pointers, surroundings, then pixels. Which
// image to read depends on the pointer exchange, so the pixels come last. The first fault found is
// returned with the case's description before it.
std::string RunAndCheck(const FrameCase& fc, const model::Raster& in) {
  guarded::SetCurrentCase(fc.Describe());
  // Doubling keeps the two images' seeds apart from each other and from the neighbouring cases':
  // case 5 uses 11 and 12, case 6 uses 13 and 14.
  guarded::Image edit("ycp_edit", fc.w, fc.h, fc.max_w, fc.edit_place,
                      Start(fc.edit_offset, fc.aligned), fc.seed * 2 + 1);
  guarded::Image temp("ycp_temp", fc.w, fc.h, fc.max_w, fc.temp_place,
                      Start(fc.temp_offset, fc.aligned), fc.seed * 2 + 2);
  edit.Write(in);

  // A host of its own for this call, since its executor gets replaced; doing that to a kept host
  // would carry the stray workers into later frames.
  standin::Host stray_host(Table(), 0);
  standin::Host& host = fc.stray_workers ? stray_host : HostWithThreads(fc.threads);
  if (fc.stray_workers) {
    g_stray_thread_num = fc.threads;
    host.exfunc()->exec_multi_thread_func = StrayWorkersExecutor;
  }
  // A kept host still has the last frame's settings, so both tracks and the check are set every
  // time.
  host.SetTrack(0, fc.mse);
  host.SetTrack(1, fc.iterations);
  host.SetCheck(0, fc.one_point ? 1 : 0);
  FILTER_PROC_INFO info = standin::ProcInfo(edit.pixels(), temp.pixels(), fc.w, fc.h, fc.max_w);

  // func_init first, as the editor calls it: it chooses the passes.
  standin::SetStackMisalignment(fc.misalign);
  const BOOL_HOST init = host.Init();
  const BOOL_HOST ok = host.Process(&info);
  // Reset before either result is looked at, so that no early return leaves the misalignment set
  // for the next frame.
  standin::SetStackMisalignment(0);

  std::string where = fc.Describe() + ": ";
  if (init != HOST_TRUE) return where + "func_init did not return TRUE";
  if (ok != HOST_TRUE) return where + "func_proc did not return TRUE";
  // Each one-point iteration writes into the other image: after 3 the result lies in temp and the
  // pointers are exchanged, after 2 they are back. Five-point mode corrects the image in place and
  // never exchanges them.
  const bool swapped = fc.one_point && fc.iterations > 0 && fc.iterations % 2 == 1;
  PIXEL_YC* want_edit = swapped ? temp.pixels() : edit.pixels();
  PIXEL_YC* want_temp = swapped ? edit.pixels() : temp.pixels();
  if (info.ycp_edit != want_edit || info.ycp_temp != want_temp)
    return where + "ycp_edit/ycp_temp not where they must be after the frame";
  std::string s = edit.CheckSurroundings();
  if (s.empty()) s = temp.CheckSurroundings();
  if (!s.empty()) return where + s;
  // Overlapping rows have no model of their own. Five-point limits beyond the
  // track's range are the implementation's choice: the exact five-point sum
  // outgrows 32 bits there.
  const bool overlapping = fc.h > 1 && fc.max_w < fc.w;
  const bool defined = fc.one_point || (fc.mse >= -4096 && fc.mse <= 4096);
  // The pointers and surroundings have been checked by now, so these frames pass on that alone.
  if (fc.w <= 0 || fc.h <= 0 || fc.max_w <= 0 || overlapping || !defined) return std::string();

  const model::Raster got = (swapped ? temp : edit).Read();
  model::Raster want_residuals;
  const model::Raster want =
      model::Filter(in, fc.mse, fc.iterations, fc.one_point, &want_residuals);
  std::string diff = FirstDifference(got, want);
  if (!diff.empty()) return where + "result: " + diff;
  // Five-point mode leaves the last iteration's residuals in ycp_temp.
  if (!fc.one_point && fc.iterations > 0) diff = FirstDifference(temp.Read(), want_residuals);
  // In one-point mode diff is still the empty string that passed the check above.
  if (!diff.empty()) return where + "residuals in ycp_temp: " + diff;
  return std::string();
}

const char* PassName(PassKind kind) {
  switch (kind) {
    case PassKind::kResidual: return "ResidualKernel";
    case PassKind::kCorrect: return "MseCorrectKernel";
    default: return "OnePointKernel";
  }
}

kernels::KernelFunc PassOf(const kernels::PassSet& set, PassKind kind) {
  switch (kind) {
    case PassKind::kResidual: return set.residual;
    case PassKind::kCorrect: return set.correct;
    default: return set.one_point;
  }
}

// The workers run in turn on the calling thread, so a result does not depend on timing. temp must
// have edit's size, as both images are laid out by it.
PassResult RunPass(const kernels::PassSet& set, const PassCall& call, const model::Raster& edit,
                   const model::Raster& temp) {
  const int w = edit.w, h = edit.h;
  // Eight pixels of 6 bytes make 48, a multiple of 16, so rounding w up to eights keeps every row
  // aligned: 13 becomes 16. Unaligned, it becomes 14, or 84 bytes a row.
  const int max_w = (call.aligned ? ((w + 7) & ~7) : w + 1) + call.extra_stride;
  guarded::Image e("ycp_edit", w, h, max_w, guarded::Placement::kEndAtGuard, call.aligned, 11);
  guarded::Image t("ycp_temp", w, h, max_w, guarded::Placement::kStartAtGuard, call.aligned, 12);
  e.Write(edit);
  t.Write(temp);
  // The correction reads the residuals and corrects the image in place; the
  // other passes read the image and write into the second one.
  const bool correct = call.kind == PassKind::kCorrect;
  kernels::KernelArgs args = {};
  args.in = reinterpret_cast<const int16_t*>(correct ? t.pixels() : e.pixels());
  args.out = reinterpret_cast<int16_t*>(correct ? e.pixels() : t.pixels());
  args.w = w;
  args.h = h;
  // Counted in 16-bit values, not bytes or pixels: 16 pixels give 48.
  args.stride = static_cast<ptrdiff_t>(max_w) * 3;
  args.row_begin = call.row_begin;
  args.row_end = call.row_end;
  args.mse = call.mse;
  args.stores = call.stores;
  args.edges = call.edges;
  args.switches = call.switches;
  PassResult r;
  const kernels::KernelFunc pass = PassOf(set, call.kind);
  // A lone worker is still told the full number of workers, so it runs just its own share and
  // leaves the other rows as they were.
  for (int k = 0; k < call.workers; ++k)
    if (call.only_worker < 0 || call.only_worker == k) r.hand_rows += pass(&args, k, call.workers);
  // Both images are read back, so a pass that wrote into its input shows as well.
  r.edit = e.Read();
  r.temp = t.Read();
  r.surroundings = e.CheckSurroundings() + t.CheckSurroundings();
  return r;
}

PassResult RunInEverySet(const PassCall& call, const model::Raster& edit,
                         const model::Raster& temp) {
  PassResult first;
  bool have = false;
  for (const kernels::PassSet* set : UsableSets()) {
    const PassResult r = RunPass(*set, call, edit, temp);
    EXPECT_EQ(r.surroundings, "") << PassName(call.kind) << "_" << set->name;
    if (!have) {
      first = r;
      have = true;
      continue;
    }
    // The check is not fatal, so one differing set does not keep the rest from being compared.
    EXPECT_EQ(FirstDifference(r.edit, first.edit) + FirstDifference(r.temp, first.temp), "")
        << PassName(call.kind) << "_" << set->name << " against the fastest set";
  }
  return first;
}

}  // namespace support
