// The filter as the 64-bit editor calls it: the image in 8-bit RGBA, the
// settings from the table's records, the work on the plug-in's own workers.
#ifndef VELMORA_PLUGIN2_FILTER_VIDEO_H
#define VELMORA_PLUGIN2_FILTER_VIDEO_H

#include "host/exedit2.h"

namespace plugin2 {

struct Settings {
  int mse;
  int count;
  bool one_point;
};

// The largest image taken: the host's own limit on a side, and the memory it
// would need (about 16 bytes a pixel).
constexpr int kMaxSide = 16384;
constexpr long long kMaxPixels = 16384LL * 16384;

// A track's value as the filter takes it: the nearest whole number within the
// range; a value that is not a number counts as the range's lower end.
int TrackValue(double value, double min, double max);

// func_proc_video with the settings read: true where the image was filtered or
// is empty (left alone), false where it is too large or memory ran out
// (never touched). Safe from several threads at once: calls take turns.
bool FilterVideo(exedit2::PROC_VIDEO* video, const Settings& settings);

// Starts the workers now rather than on the first call; ends them and frees
// the working buffers (a later call starts them again).
void StartWorkers();
void EndWorkers();

}  // namespace plugin2

#endif  // VELMORA_PLUGIN2_FILTER_VIDEO_H
