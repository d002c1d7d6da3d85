#include "cli/follower.h"

#include <stdio.h>

#include <algorithm>

namespace cli {

SettingsFollower::SettingsFollower(int w, int h, const engine::FrameSettings& fixed, bool mse_auto,
                                   bool count_auto, bool temporal_auto, bool radius_auto)
    : mse_auto_(mse_auto),
      count_auto_(count_auto),
      temporal_auto_(temporal_auto),
      radius_auto_(temporal_auto && radius_auto),
      settings_(fixed),
      lattice_(w, h) {
  chosen_[0] = chosen_[1] = {fixed.mse, fixed.count};
  temporal_chosen_[0] = temporal_chosen_[1] = fixed.temporal_mse;
  if (!chooses()) return;
  neighbour_.resize(lattice_.values());
  const int mode = fixed.one_point ? 1 : 0;
  trials_[mode].reset(
      new SettingsTrial(w, h, fixed.one_point, mse_auto, fixed.mse, count_auto, fixed.count));
  if (temporal_auto || (mse_auto && fixed.temporal_mse > 0))
    temporal_trials_[mode].reset(new TemporalTrial(
        w, h, fixed.one_point, mse_auto, count_auto ? 2 : fixed.count,
        temporal_auto ? 0 : fixed.temporal_mse, radius_auto_ ? 0 : fixed.temporal_radius));
}

SettingsFollower::SettingsFollower(int w, int h)
    : mse_auto_(true),
      count_auto_(true),
      settings_({0, 0, false, kernels::kEdgesClassic, 0}),
      lattice_(w, h) {
  chosen_[0] = chosen_[1] = {0, 0};
  neighbour_.resize(lattice_.values());
  for (int mode = 0; mode < 2; ++mode) {
    trials_[mode].reset(new SettingsTrial(w, h, mode == 1, true, 0, true, 0));
    temporal_trials_[mode].reset(new TemporalTrial(w, h, mode == 1, true, 2, 0, 0));
  }
}

void SettingsFollower::KeepRows(const YcImage& image, int y0, int y1) {
  lattice_.Keep(
      y0, y1, [&](int x, int y) { return image.values[y * image.stride + 3 * x]; },
      neighbour_.data());
}

void SettingsFollower::KeepAhead(const YuvFrame& frame, int depth, long long index) {
  const size_t w = static_cast<size_t>(frame.w);
  if (frame.packed()) {
    // Before the first frame is filtered: a table rather than a call a value.
    int16_t yc[256];
    for (int v = 0; v < 256; ++v) yc[v] = LumaToYc(v, 8);
    const uint8_t* y8 = frame.y8();
    lattice_.Keep(
        0, frame.h, [&](int x, int y) { return yc[y8[y * w + x]]; }, neighbour_.data());
  } else {
    lattice_.Keep(
        0, frame.h, [&](int x, int y) { return LumaToYc(frame.y[y * w + x], depth); },
        neighbour_.data());
  }
  neighbour_frame_ = index;
}

void SettingsFollower::KeepAhead(const YcImage& image, long long index) {
  KeepRows(image, 0, image.h);
  neighbour_frame_ = index;
}

const int16_t* SettingsFollower::Neighbour(long long frame) const {
  const bool close = neighbour_frame_ >= 0 && neighbour_frame_ != frame &&
                     neighbour_frame_ >= frame - 2 && neighbour_frame_ <= frame + 2;
  return close ? neighbour_.data() : nullptr;
}

void SettingsFollower::Measure(Engine& engine, const YcImage& image, long long frame) {
  GrainBlocks blocks(Luma(image), Neighbour(frame));
  engine.OverRows([&](int y0, int y1) { blocks.MeasureRows(y0, y1); });
  Estimate(engine, image, blocks);
}

void SettingsFollower::Estimate(Engine& engine, const YcImage& image, GrainBlocks& blocks) {
  engine.OverRows(blocks.ChooseLocks(), [&](int k0, int k1) { blocks.LockRows(k0, k1); });
  blocks.Follow();
  engine.OverRows([&](int y0, int y1) { blocks.MatchRows(y0, y1); });
  Follow(engine, image, blocks.Reading());
}

void SettingsFollower::MeasureWindow(Engine& engine, const Neighbours& around, const YcImage& image,
                                     long long frame) {
  const double sigma_before = track_.known() ? track_.Current() : -1;
  Measure(engine, image, frame);
  looked_in_time_ = looked_in_time_ || around.any();
  FollowInTime(engine, around, image, sigma_before);
}

// The temporal trials on the same frames as the settings trials, afresh where
// the grain moves; the spatial settings chosen alone are where they start.
void SettingsFollower::FollowInTime(Engine& engine, const Neighbours& around, const YcImage& image,
                                    double sigma_before) {
  if (!track_.known()) return;
  const double sigma = track_.Current();
  const bool first = sigma_before < 0;
  const bool moved = !first && sigma != sigma_before;
  bool any = false;
  for (int mode = 0; mode < 2; ++mode) {
    TemporalTrial* trial = temporal_trials_[mode].get();
    if (!trial) continue;
    any = true;
    if (moved) trial->Restart();
    if (sigma > 0 && trial->trials() < GrainTrack::kFirstFrames)
      trial->Try(engine, around, image, sigma, Chosen(mode));
  }
  if (!any) return;
  const int mode = settings_.one_point ? 1 : 0;
  if (!temporal_trials_[mode]) return;
  const TemporalChoice c = ChosenWithTemporal(mode);
  if (temporal_auto_) settings_.temporal_mse = c.temporal_mse;
  if (radius_auto_) settings_.temporal_radius = c.radius;
  if (mse_auto_) settings_.mse = c.mse;
  if (first) temporal_chosen_[0] = temporal_chosen_[1] = settings_.temporal_mse;
  temporal_chosen_[0] = std::min(temporal_chosen_[0], settings_.temporal_mse);
  temporal_chosen_[1] = std::max(temporal_chosen_[1], settings_.temporal_mse);
  if (first) mse_in_time_[0] = mse_in_time_[1] = settings_.mse;
  mse_in_time_[0] = std::min(mse_in_time_[0], settings_.mse);
  mse_in_time_[1] = std::max(mse_in_time_[1], settings_.mse);
}

TemporalChoice SettingsFollower::ChosenWithTemporal(int mode) const {
  const ChosenSettings spatial = Chosen(mode);
  if (!temporal_trials_[mode]) return {settings_.temporal_mse, spatial.mse, spatial.count};
  return temporal_trials_[mode]->Best(track_.Current(), spatial);
}

// The settings tried on the first frames estimated, and tried afresh on the
// next ones where the grain in use moves; the lowest and highest chosen are
// kept for the summary.
void SettingsFollower::Follow(Engine& engine, const YcImage& image, const GrainReading& reading) {
  const bool first = !track_.known();
  const double before = first ? 0 : track_.Current();
  // A reading of a source less telling than those seen counts for nothing.
  const bool counts = track_.Add(reading);
  if (!track_.known()) return;
  const bool moved = !first && track_.Current() != before;
  // Tried on the least grain the reading admits: settings that help there
  // help up to the grain read.
  const double sigma = reading.low;
  bool tries = false;
  for (auto& trial : trials_) {
    if (!trial) continue;
    if (moved) trial->Restart();
    // As many trials for each grain as the estimates that start a stream.
    const bool tried = counts && sigma > 0 && trial->trials() < GrainTrack::kFirstFrames;
    if (tried) trial->Try(engine, image, sigma);
    tries = tries || tried;
  }
  // While the grain holds, so do the settings.
  if (!first && !moved && !tries) return;
  const ChosenSettings c = Chosen(settings_.one_point ? 1 : 0);
  if (mse_auto_) settings_.mse = c.mse;
  if (count_auto_) settings_.count = c.count;
  const ChosenSettings now = {settings_.mse, settings_.count};
  if (first) chosen_[0] = chosen_[1] = now;
  chosen_[0] = {std::min(chosen_[0].mse, now.mse), std::min(chosen_[0].count, now.count)};
  chosen_[1] = {std::max(chosen_[1].mse, now.mse), std::max(chosen_[1].count, now.count)};
}

ChosenSettings SettingsFollower::Chosen(int mode) const {
  return trials_[mode]->Best(track_.Low());
}

std::string SettingsFollower::Describe() const {
  const auto one = [&](const char* name, bool chosen, int lo, int hi, int last) {
    std::string text = std::string(name) + (chosen ? " auto " : " ") + std::to_string(lo);
    if (hi != lo) text += " to " + std::to_string(hi) + ", last " + std::to_string(last);
    return text;
  };
  // Behind a temporal trial, the MSE is the one it chose.
  const bool in_time = temporal_trials_[settings_.one_point ? 1 : 0] != nullptr && track_.known();
  const int* mse = in_time ? mse_in_time_ : nullptr;
  std::string text = one("MSE", mse_auto_, mse ? mse[0] : chosen_[0].mse,
                         mse ? mse[1] : chosen_[1].mse, settings_.mse) +
                     ", " +
                     one("count", count_auto_, chosen_[0].count, chosen_[1].count, settings_.count);
  if (temporal_auto_ || settings_.temporal_mse > 0)
    text += ", " + one("temporal MSE", temporal_auto_, temporal_chosen_[0], temporal_chosen_[1],
                       settings_.temporal_mse);
  // The radius in use where it is not the default or was chosen.
  if ((radius_auto_ && settings_.temporal_mse > 0) ||
      (!radius_auto_ && settings_.temporal_radius > 1 &&
       (temporal_auto_ || settings_.temporal_mse > 0)))
    text += std::string(", temporal radius ") + (radius_auto_ ? "auto " : "") +
            std::to_string(settings_.temporal_radius);
  if (!chooses()) return text;
  if (!track_.known()) return text + " (the defaults: frames under 10 pixels a side show no grain)";
  char sigma[32];
  snprintf(sigma, sizeof sigma, "%.1f", track_.Current());
  return text + " (grain sigma " + sigma +
         (track_.estimates() == 1
              ? std::string(")")
              : " in the end, " + std::to_string(track_.estimates()) + " estimates)");
}

}  // namespace cli
