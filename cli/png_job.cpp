// A PNG picture through the filter, read and written whole.
#include "cli/convert.h"
#include "cli/error.h"
#include "cli/frame_processor.h"
#include "cli/jobs.h"
#include "cli/png.h"
#include "cli/progress.h"
#include "cli/threads.h"
#include "engine/pool.h"

namespace cli {

// Decodes, filters and encodes one picture held wholly in memory, and commits the output only once
// the encoded bytes are written.
void FilterPng(Job& job, ByteSource& source, const InputFile& input) {
  const Options& o = job.options();
  if (EndsWith(o.output, ".y4m"))
    throw UsageError("a PNG picture is written as PNG, not to " + o.output);
  if (o.first_frame > 0) throw UsageError("--frames: a PNG picture has only frame 0");
  // The picture's time is its reading and writing too.
  Progress progress(job.err(), false);
  progress.Start(1);
  Picture picture = DecodePng(source.TakeAll(kMaxPngBytes, input.name), input.name);
  // Comes after decoding, so a broken picture fails before any output is opened.
  Output& output = job.OpenOutputs();
  ThreadPlan plan = PlanThreads(o.threads, ::engine::ProcessorCount(),
                                static_cast<long long>(picture.w) * picture.h);
  // There is no next frame to read or previous one to write meanwhile.
  plan.overlap = false;
  // A picture has no frames around it: the spatial filter alone.
  Options spatial = o;
  // Changed in a copy, as the job's own options are const here.
  spatial.settings.temporal_mse = 0;
  spatial.temporal_auto = false;
  FrameProcessor filter(spatial, picture.w, picture.h, job.preview());
  job.StartThreads(
      &plan, [](bool) { return false; }, &filter);
  // One picture is both source and destination: the filtered rows go back into it, and WritePng
  // then encodes it.
  filter.Process(
      [&](const YcImage& image, int y0, int y1) { PictureRowsToYc(picture, image, y0, y1); },
      [&](const YcImage& image, int y0, int y1) { PictureRowsFromYc(image, &picture, y0, y1); },
      [] {}, 1);
  progress.SetAside(filter.preview_seconds());
  WritePng(output.file(), output.name(), picture);
  progress.FrameDone();
  job.Commit();
  progress.Finish(
      o.quiet, 0,
      picture.Describe() + ", " + filter.Describe() + job.PreviewSummary(filter.preview_seconds()),
      "picture");
}

}  // namespace cli
