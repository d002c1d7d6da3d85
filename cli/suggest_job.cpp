// --suggest: the frames that --mse auto looks at, through the same follower,
// and for each mode the settings it holds after the last of them; nothing
// written.
#include <memory>
#include <vector>

#include "cli/convert.h"
#include "cli/engine.h"
#include "cli/error.h"
#include "cli/follower.h"
#include "cli/io.h"
#include "cli/jobs.h"
#include "cli/png.h"
#include "cli/suggest.h"
#include "cli/threads.h"
#include "cli/y4m.h"
#include "engine/pool.h"

namespace cli {
namespace {

bool SameLuma(const HostImage& a, const HostImage& b) {
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      if (a.values[y * a.stride + 3 * x] != b.values[y * b.stride + 3 * x]) return false;
  return true;
}

// The engine and the follower of --suggest, made for the input's size.
struct Suggester {
  std::unique_ptr<Engine> engine;
  std::unique_ptr<SettingsFollower> follower;

  HostImage Start(const Options& o, int w, int h) {
    engine.reset(new Engine(w, h));
    const long long pixels = static_cast<long long>(w) * h;
    engine->Start(PlanThreads(o.threads, ::engine::ProcessorCount(), pixels).workers);
    follower.reset(new SettingsFollower(w, h));
    const FrameImages& f = engine->images();
    return HostImage{f.edit, f.stride, w, h};
  }
  // A frame looked at, whole in `image`, as a run takes it.
  void Look(const HostImage& image, long long at) {
    if (follower->Estimates(at)) follower->Measure(*engine, image, at);
    if (!follower->Keeps(at)) return;
    follower->KeepRows(image, 0, image.h);
    follower->Kept(at);
  }
};

void LookAtPicture(const Options& o, ByteSource& source, const InputFile& input, Suggester* s) {
  if (o.first_frame > 0) throw UsageError("--frames: a PNG picture has only frame 0");
  const Picture picture = DecodePng(source.TakeAll(kMaxPngBytes, input.name), input.name);
  const HostImage image = s->Start(o, picture.w, picture.h);
  PictureToHost(picture, image);
  s->follower->Measure(*s->engine, image, 0);
}

// The frames a run looks at, in turn; the first with those read with it for
// its estimate, as a run reads them.
void LookAtStream(const Options& o, ByteSource& source, const InputFile& input, Suggester* s) {
  Y4mReader reader(source);
  const Y4mFormat& f = reader.format();
  const YuvConverter converter(f.depth);
  YuvFrame frame = FrameOf(f);
  const HostImage image = s->Start(o, f.w, f.h);
  std::vector<int16_t> held[2];
  HostImage ahead[2];
  for (int i = 0; i < 2; ++i) {
    held[i].resize(static_cast<size_t>(f.w) * f.h * 3);
    ahead[i] = {held[i].data(), 3 * static_cast<ptrdiff_t>(f.w), f.w, f.h};
  }
  size_t read_ahead = 0;
  std::string params;
  long long index = 0;  // frames read or passed over
  const auto read = [&](const HostImage& into) {
    if ((o.end_frame >= 0 && index >= o.end_frame) || !reader.Read(&frame, &params)) return false;
    ++index;
    converter.ToHost(frame, into, 0, f.h);
    return true;
  };
  for (long long at = -o.first_frame;; ++at) {
    // Frames not looked at are passed over unread.
    if (at < 0 || !FramesDue::Looked(at)) {
      if ((o.end_frame >= 0 && index >= o.end_frame) || !reader.Skip()) break;
      ++index;
      continue;
    }
    if (at > 0 && static_cast<size_t>(at) <= read_ahead) {
      s->Look(ahead[at - 1], at);
      continue;
    }
    if (!read(image)) break;
    if (at > 0) {
      s->Look(image, at);
      continue;
    }
    while (read_ahead < 2 && read(ahead[read_ahead])) {
      // The third only where the second repeats the first.
      if (!SameLuma(ahead[read_ahead++], image)) break;
    }
    if (read_ahead > 0) s->follower->KeepAhead(ahead[read_ahead - 1], read_ahead);
    s->Look(image, 0);
  }
  CheckFirstFrame(o, index, input.name);
  if (index == o.first_frame) throw Error(input.name + " has no frame");
}

}  // namespace

void SuggestFrom(Job& job, ByteSource& source, const InputFile& input, bool png) {
  const Options& o = job.options();
  Suggester s;
  if (png)
    LookAtPicture(o, source, input, &s);
  else
    LookAtStream(o, source, input, &s);
  if (!s.follower->known())
    throw Error(input.name + ": frames under 10 pixels a side show no grain to estimate");
  const int frames = png ? 0 : s.follower->estimates();
  PutText(job.out(), "standard output",
          Suggestion(s.follower->sigma(), s.follower->Chosen(0), s.follower->Chosen(1), input.name,
                     frames));
}

}  // namespace cli
