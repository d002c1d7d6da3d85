// The settings that --mse auto and --count auto follow along a stream or on a
// picture: the frames due for the grain's estimate, what is kept of a
// neighbouring frame for it, the estimates pooled, and the settings tried on
// them. A run and --suggest walk the same frames through the same follower,
// so that --suggest advises what a run ends with.
#ifndef VELMORA_CLI_FOLLOWER_H
#define VELMORA_CLI_FOLLOWER_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/convert.h"
#include "cli/engine.h"
#include "cli/grain.h"
#include "cli/temporal_trial.h"
#include "cli/trial.h"
#include "kernels/passes.h"

namespace cli {

// Which frames of a stream the follower looks at, counted from the first one
// filtered: those estimated, and the one before each, kept for its estimate.
// The first frame is estimated against the second, read ahead (the third
// where the second repeats it).
struct FramesDue {
  static bool Estimated(long long frame) { return GrainTrack::Due(frame); }
  static bool Kept(long long frame) { return Estimated(frame + 1); }
  static bool Looked(long long frame) { return Estimated(frame) || Kept(frame); }
};

class SettingsFollower {
 public:
  // For a run on w x h frames: `fixed` holds the settings given, the
  // defaults in place of those chosen (mse_auto, count_auto, temporal_auto;
  // radius_auto: the temporal radius chosen with the temporal MSE).
  SettingsFollower(int w, int h, const engine::FrameSettings& fixed, bool mse_auto, bool count_auto,
                   bool temporal_auto = false, bool radius_auto = false);
  // For --suggest: the MSE and the count chosen for either mode, and the
  // temporal MSE where frames come with neighbours.
  SettingsFollower(int w, int h);

  // Whether anything is chosen at all; only then are frames due.
  bool chooses() const { return mse_auto_ || count_auto_ || temporal_auto_; }
  bool Estimates(long long frame) const { return chooses() && FramesDue::Estimated(frame); }
  bool Keeps(long long frame) const { return chooses() && FramesDue::Kept(frame); }

  // What the estimate needs of frame `frame` as it came in, rows [y0, y1) of
  // it (ranges that do not overlap from any thread at once); Kept(frame)
  // once all of them are.
  void KeepRows(const YcImage& image, int y0, int y1);
  void Kept(long long frame) { neighbour_frame_ = frame; }
  // A frame read ahead for the first one's estimate: the second, or the
  // third where the second repeats the first.
  void KeepAhead(const YuvFrame& frame, int depth, long long index);
  void KeepAhead(const YcImage& image, long long index);

  // The grain of frame `frame`, whole in `image`, against the neighbour kept
  // where that is up to two frames before or after; the settings follow it. The
  // estimate shares out among the engine's workers, the trials use them.
  void Measure(Engine& engine, const YcImage& image, long long frame);
  // The same while in(y0, y1) fills the rows of `image`: each worker measures
  // the blocks of its share as soon as its rows are in, in the same round.
  template <class In>
  void Measure(Engine& engine, const YcImage& image, long long frame, const In& in) {
    GrainBlocks blocks(Luma(image), Neighbour(frame));
    const long long h = image.h;
    engine.OnEachWorker([&](int worker, int workers) {
      const int y0 = lattice_.Cut(static_cast<int>(worker * h / workers));
      const int y1 = lattice_.Cut(static_cast<int>((worker + 1) * h / workers));
      if (y0 >= y1) return;
      in(y0, y1);
      blocks.MeasureRows(y0, y1);
    });
    Estimate(engine, image, blocks);
  }
  // The same for a frame that goes through the temporal gate with the frames
  // of its window, each whole as it came in; the temporal MSE and radius
  // follow too, and the spatial settings behind them.
  void MeasureWindow(Engine& engine, const Neighbours& around, const YcImage& image,
                     long long frame);

  // The run's settings now.
  const engine::FrameSettings& settings() const { return settings_; }
  // The settings chosen now for a mode (0 five-point, 1 one-point): the
  // run's own mode, or either for --suggest.
  ChosenSettings Chosen(int mode) const;
  // The settings of the temporal gate and the spatial filter behind it, for
  // a mode, as the temporal trials so far choose them.
  TemporalChoice ChosenWithTemporal(int mode) const;
  // Whether a frame with a neighbour was estimated through MeasureWindow.
  bool LookedInTime() const { return looked_in_time_; }
  bool known() const { return track_.known(); }
  double sigma() const { return track_.Current(); }
  int estimates() const { return track_.estimates(); }

  // "MSE auto 41 to 352, last 352, count 1 (grain sigma 10.0 in the end, 9 estimates)".
  std::string Describe() const;

 private:
  static LumaView Luma(const YcImage& image) {
    return {image.values, 3, image.stride, image.w, image.h};
  }
  // The neighbour kept, where it is close enough to frame `frame` to tell its grain.
  const int16_t* Neighbour(long long frame) const;
  // The rest of the estimate once every block is measured; the settings follow it.
  void Estimate(Engine& engine, const YcImage& image, GrainBlocks& blocks);
  void Follow(Engine& engine, const YcImage& image, const GrainReading& reading);
  void FollowInTime(Engine& engine, const Neighbours& around, const YcImage& image,
                    double sigma_before);

  bool mse_auto_, count_auto_;
  bool temporal_auto_ = false, radius_auto_ = false;
  engine::FrameSettings settings_;
  GrainTrack track_;
  // Per mode, five-point and one-point; a run's other mode has none.
  std::unique_ptr<SettingsTrial> trials_[2];
  ChosenSettings chosen_[2];  // the lowest and the highest chosen
  GrainLattice lattice_;
  // Per mode, where the temporal MSE is chosen or MSE is chosen behind a
  // temporal gate given; the lowest and the highest temporal MSE chosen.
  std::unique_ptr<TemporalTrial> temporal_trials_[2];
  int temporal_chosen_[2] = {0, 0};
  int mse_in_time_[2] = {0, 0};
  bool looked_in_time_ = false;  // the lowest and highest MSE chosen behind them
  // A neighbouring frame's values for the estimate, and which frame.
  std::vector<int16_t> neighbour_;
  long long neighbour_frame_ = -1;
};

}  // namespace cli

#endif  // VELMORA_CLI_FOLLOWER_H
