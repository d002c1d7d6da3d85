// Velmora temporal as the editor meets it: listed after Velmora by
// GetFilterTableList, its settings, and whole clips through the stand-in's
// filtering cache against the scalar model, frames asked for in any order.
// On Windows the tables come from the built velmora.auf.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "tests/support.h"

namespace {

using model::Raster;

// A fatal assertion cannot be used in a function that returns a value, so a load error is only
// recorded here; callers check the list's size before they index it.
const std::vector<FILTER_DLL*>& Tables() {
  std::string error;
  const std::vector<FILTER_DLL*>& tables = standin::LoadedTables(&error);
  EXPECT_EQ(error, "");
  return tables;
}

// Lets text be compared by content rather than by address, and gives a null pointer a readable
// form, since a std::string must not be built from one.
std::string Bytes(const char* s) { return s == nullptr ? std::string("(null)") : std::string(s); }

TEST(TemporalFilter, ListedAfterVelmoraWithItsOwnSettings) {
  const std::vector<FILTER_DLL*>& tables = Tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0], support::Table()) << "the list starts with GetFilterTable's table";
  const FILTER_DLL* t = tables[1];
  EXPECT_EQ(Bytes(t->name), "Velmora temporal");
  EXPECT_EQ(t->flag, 0x00040000);
  // Fatal, because the checks below index four tracks and must not run past a shorter table.
  ASSERT_EQ(t->track_n, 4);
  // Velmora's two tracks as they are, then 時間MSE and 時間半径.
  EXPECT_EQ(Bytes(t->track_name[0]), "MSE");
  EXPECT_EQ(Bytes(t->track_name[1]), "\x89\xf1\x90\x94");
  EXPECT_EQ(Bytes(t->track_name[2]), "\x8e\x9e\x8a\xd4MSE");
  EXPECT_EQ(Bytes(t->track_name[3]), "\x8e\x9e\x8a\xd4\x94\xbc\x8c\x61");
  // Entry i of each array belongs to track i: track 2 starts at 160 within 0 to 4096, track 3 at 1
  // within 1 to 3.
  const int defaults[] = {108, 1, 160, 1}, mins[] = {0, 1, 0, 1}, maxes[] = {4096, 8, 4096, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t->track_default[i], defaults[i]) << i;
    EXPECT_EQ(t->track_s[i], mins[i]) << i;
    EXPECT_EQ(t->track_e[i], maxes[i]) << i;
  }
  ASSERT_EQ(t->check_n, 1);
  EXPECT_EQ(Bytes(t->check_name[0]), Bytes(tables[0]->check_name[0]));
  EXPECT_EQ(t->check_default[0], 0);
  // Both filters share one init function, while each has its own frame function.
  EXPECT_EQ(t->func_init, tables[0]->func_init);
  EXPECT_NE(t->func_proc, tables[0]->func_proc);
  EXPECT_EQ(Bytes(t->information), Bytes(tables[0]->information));
}

// Everything drawn for one clip apart from its pictures. A temporal of 0 turns the temporal step
// off, and the neighbours then play no part.
struct ClipCase {
  int w, h, frames, threads, misalign;
  int temporal, radius, mse, count;
  bool one_point;
  std::string Describe(uint32_t seed) const {
    char buf[200];
    snprintf(buf, sizeof buf,
             "%dx%d, %d frames, threads %d, stack-4k+%d, temporal MSE %d, radius %d, MSE %d, "
             "count %d%s, seed %u",
             w, h, frames, threads, misalign, temporal, radius, mse, count,
             one_point ? " one-point" : "", seed);
    return buf;
  }
};

// Each setting takes its draws in a statement of its own, which fixes their order. Moving or
// adding one changes the cases that an existing seed replays.
ClipCase MakeClipCase(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  ClipCase c;
  // About a quarter of the clips are wide; the rest go down to a single pixel, where a row is
  // shorter than one group of eight.
  c.w = pick(0, 3) == 0 ? pick(40, 300) : pick(1, 40);
  c.h = pick(1, 12);
  c.frames = pick(1, 8);
  c.threads = pick(0, 3);
  c.misalign = 4 * pick(0, 3);
  c.temporal = pick(0, 4) == 0 ? 0 : pick(1, 600);
  c.radius = pick(1, 3);
  c.mse = pick(0, 400);
  c.count = pick(1, 3);
  c.one_point = pick(0, 2) == 0;
  return c;
}

// A still scene with grain that changes every frame, and now and then a cut.
std::vector<Raster> MakeClip(const ClipCase& c, std::mt19937& rng) {
  std::vector<Raster> clip;
  Raster scene = support::MakePicture(c.w, c.h, support::Content::kSmoothNoise, 40, rng);
  std::uniform_int_distribution<int> grain(-60, 60);
  for (int n = 0; n < c.frames; ++n) {
    // A cut replaces the scene for the frames after it too, so a window may have the old scene on
    // one side and the new one on the other.
    if (rng() % 4 == 0) scene = support::MakePicture(c.w, c.h, support::Content::kRandom, 1, rng);
    Raster f = scene;
    // The grain goes onto a copy, so it does not pile up from frame to frame: two frames of one
    // scene differ by at most 120 in any value.
    for (int16_t& v : f.v) v = model::SaturatingSub(v, grain(rng));
    clip.push_back(f);
  }
  return clip;
}

TEST(TemporalFilter, ClipsInAnyOrderMatchTheModel) {
  const std::vector<FILTER_DLL*>& tables = Tables();
  ASSERT_EQ(tables.size(), 2u);
  const uint32_t base = support::BaseSeed() + 4099u;
  const int cases = support::CaseCount(60);
  for (int i = 0; i < cases; ++i) {
    const uint32_t seed = base + static_cast<uint32_t>(i);
    // One generator draws the settings, the clip and the order of the frames, so the seed alone
    // brings back the whole case.
    std::mt19937 rng(seed);
    const ClipCase c = MakeClipCase(rng);
    const std::vector<Raster> clip = MakeClip(c, rng);
    const int max_w = (c.w + 7) & ~7;
    // The clip's frames as the host keeps them, rows max_w pixels apart.
    std::vector<std::vector<PIXEL_YC>> images(c.frames);
    standin::Clip source;
    source.w = c.w;
    source.h = c.h;
    source.max_w = max_w;
    for (int n = 0; n < c.frames; ++n) {
      images[n].assign(static_cast<size_t>(max_w) * c.h, PIXEL_YC{0, 0, 0});
      for (int y = 0; y < c.h; ++y)
        memcpy(&images[n][static_cast<size_t>(y) * max_w],
               &clip[n].v[static_cast<size_t>(y) * 3 * c.w], sizeof(PIXEL_YC) * c.w);
      // Only a pointer is handed over. images has its full length from the start and is not
      // resized, so the pointers hold for the whole clip.
      source.frames.push_back(images[n].data());
    }
    // One host serves all frames of the clip, so whatever it keeps from one frame is there when
    // the next is asked for out of order. The next case starts with a new one.
    standin::Host host(tables[1], c.threads);
    host.SetTrack(0, c.mse);
    host.SetTrack(1, c.count);
    host.SetTrack(2, c.temporal);
    host.SetTrack(3, c.radius);
    host.SetCheck(0, c.one_point ? 1 : 0);
    ASSERT_EQ(host.Init(), HOST_TRUE);
    std::vector<int> order(c.frames);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    for (int n : order) {
      const std::string what = c.Describe(seed) + ", frame " + std::to_string(n);
      guarded::SetCurrentCase(what);
      guarded::Image edit("ycp_edit", c.w, c.h, max_w, guarded::Placement::kEndAtGuard, true, seed);
      guarded::Image temp("ycp_temp", c.w, c.h, max_w, guarded::Placement::kStartAtGuard, true,
                          seed + 1);
      // Only the current frame is put into the guarded image; the neighbours have to come from
      // source.
      edit.Write(clip[n]);
      FILTER_PROC_INFO info = standin::ProcInfo(edit.pixels(), temp.pixels(), c.w, c.h, max_w);
      standin::SetStackMisalignment(c.misalign);
      const BOOL_HOST ok = host.ProcessFrame(&info, source, n);
      standin::SetStackMisalignment(0);
      ASSERT_EQ(ok, HOST_TRUE) << what;
      // Either image may hold the result, as the number of one-point iterations decides; the read
      // below follows the pointer.
      ASSERT_TRUE(info.ycp_edit == edit.pixels() || info.ycp_edit == temp.pixels()) << what;
      ASSERT_EQ(edit.CheckSurroundings() + temp.CheckSurroundings(), "") << what;
      // The window: n - 1, n + 1, n - 2, n + 2 ... out to the radius, as the
      // filter asks for them.
      std::vector<const Raster*> window;
      // Order counts here: for frame 1 of 4 at radius 2 it is 0, 2, 3, while the window is 0, 2,
      // null, 3.
      std::vector<int> want_taken;
      for (int k = 1; k <= c.radius; ++k)
        for (const int m : {n - k, n + k}) {
          // A missing neighbour keeps its place as a null, so the window has two entries for each
          // distance, whatever the frame.
          const bool there = c.temporal > 0 && m >= 0 && m < c.frames;
          window.push_back(there ? &clip[m] : nullptr);
          if (there) want_taken.push_back(m);
        }
      // The temporal step comes first and the spatial filter works on its result. The neighbours
      // are the clip's own frames, not filtered ones, which is why the order of asking must not
      // matter.
      const Raster gated = model::Temporal(clip[n], window, c.temporal, c.radius);
      const Raster want = model::Filter(gated, c.mse, c.count, c.one_point);
      const Raster got = (info.ycp_edit == edit.pixels() ? edit : temp).Read();
      ASSERT_EQ(support::FirstDifference(got, want), "")
          << what << "\n  replay: VELMORA_SEED=" << support::BaseSeed() << " (case " << i << ")";
      // The cache is asked for the neighbours that exist, and only when they
      // count, and holds the whole window.
      EXPECT_EQ(host.frames_taken(), want_taken) << what;
      // The frame itself and the radius on both sides: 7 frames at radius 3.
      if (c.temporal > 0) {
        EXPECT_EQ(host.cache_frames(), 2 * c.radius + 1) << what;
      }
    }
  }
}

}  // namespace
