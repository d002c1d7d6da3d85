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

// func_proc_video with the settings read: true where the image was filtered or
// is empty (left alone); false, the image never touched and one line in the
// host's log, where its working memory (4 bytes a pixel and the runner's
// bands) could not be allocated. Safe from several threads at once: calls
// take turns.
bool FilterVideo(exedit2::PROC_VIDEO* video, const Settings& settings);

// The host's log for the lines of refused frames (null: none).
void SetLogger(exedit2::LOG_HANDLE* logger);

// Starts the workers now rather than on the first call; ends them and frees
// the working buffers (a later call starts them again).
void StartWorkers();
void EndWorkers();

}  // namespace plugin2

#endif  // VELMORA_PLUGIN2_FILTER_VIDEO_H
