// --suggest: the frames that --mse auto looks at, through the same follower,
// and for each mode the settings it holds after the last of them; nothing
// written.
#include <climits>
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

bool SameLuma(const YcImage& a, const YcImage& b) {
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      if (a.values[y * a.stride + 3 * x] != b.values[y * b.stride + 3 * x]) return false;
  return true;
}

// The engine and the follower of --suggest, made for the input's size.
struct Suggester {
  std::unique_ptr<Engine> engine;
  std::unique_ptr<SettingsFollower> follower;

  YcImage Start(const Options& o, int w, int h) {
    engine.reset(new Engine(w, h));
    const long long pixels = static_cast<long long>(w) * h;
    engine->Start(PlanThreads(o.threads, ::engine::ProcessorCount(), pixels).workers);
    follower.reset(new SettingsFollower(w, h));
    const engine::FrameImages& f = engine->images();
    return YcImage{f.edit, f.stride, w, h};
  }
};

void LookAtPicture(const Options& o, ByteSource& source, const InputFile& input, Suggester* s) {
  if (o.first_frame > 0) throw UsageError("--frames: a PNG picture has only frame 0");
  const Picture picture = DecodePng(source.TakeAll(kMaxPngBytes, input.name), input.name);
  const YcImage image = s->Start(o, picture.w, picture.h);
  PictureToYc(picture, image);
  s->follower->Measure(*s->engine, image, 0);
}

// The frames a run looks at, in turn, each with the frames of its window at
// the most radius, as a run through the temporal gate has them: the first
// with those read with it for its estimate, as a run reads them; the frames
// within the reach either side of --frames where the stream has them.
void LookAtStream(const Options& o, ByteSource& source, const InputFile& input, Suggester* s) {
  Y4mReader reader(source);
  const Y4mFormat& f = reader.format();
  const YuvConverter converter(f.depth);
  YuvFrame frame = FrameOf(f);
  s->Start(o, f.w, f.h);
  // A frame waits for the reach after it with the reach before it held.
  constexpr int kReach = kernels::kMostTemporalRadius;
  constexpr int kPlaces = 2 * kReach + 2;
  std::vector<int16_t> held[kPlaces];
  YcImage ring[kPlaces];
  long long in_place[kPlaces];
  for (int i = 0; i < kPlaces; ++i) {
    held[i].resize(static_cast<size_t>(f.w) * f.h * 3);
    ring[i] = {held[i].data(), 3 * static_cast<ptrdiff_t>(f.w), f.w, f.h};
    in_place[i] = LLONG_MIN;
  }
  const auto place = [&](long long at) {
    return static_cast<int>(((at % kPlaces) + kPlaces) % kPlaces);
  };
  const auto image_of = [&](long long at) -> const YcImage* {
    return in_place[place(at)] == at ? &ring[place(at)] : nullptr;
  };
  // Frames [0, end) of those looked at are written in a run; those after
  // them within the reach are only neighbours, read where the stream has
  // them, and one that cannot be read is not there.
  const long long end = o.end_frame < 0 ? LLONG_MAX : o.end_frame - o.first_frame;
  std::string params;
  long long index = 0;  // frames read or passed over
  const auto read = [&](long long at) {
    try {
      if (!reader.Read(&frame, &params)) return false;
    } catch (const Error&) {
      if (at < end) throw;
      return false;
    }
    ++index;
    converter.ToYc(frame, ring[place(at)], 0, f.h);
    in_place[place(at)] = at;
    return true;
  };
  // A frame looked at, or within the reach of one estimated.
  const auto needed = [](long long at) {
    if (at >= 0 && FramesDue::Looked(at)) return true;
    for (long long d = -kReach; d <= kReach; ++d)
      if (at + d >= 0 && FramesDue::Estimated(at + d)) return true;
    return false;
  };
  const auto look = [&](long long n) {
    const YcImage* image = image_of(n);
    if (n >= end || image == nullptr || !FramesDue::Looked(n)) return;
    if (FramesDue::Estimated(n)) {
      Neighbours around;
      for (int d = 1; d <= kReach; ++d) {
        around.before[d - 1] = image_of(n - d);
        around.after[d - 1] = image_of(n + d);
      }
      s->follower->MeasureWindow(*s->engine, around, *image, n);
    }
    if (!FramesDue::Kept(n)) return;
    s->follower->KeepRows(*image, 0, image->h);
    s->follower->Kept(n);
  };
  long long pending = 0, last = -1;  // the next frame to look at; the last read
  bool ahead = false;                // the frame the first one's estimate is told against is kept
  const long long last_neighbour = end == LLONG_MAX ? end : end + kReach - 1;
  for (long long at = -o.first_frame; at <= last_neighbour; ++at) {
    // Frames not looked at are passed over unread.
    if (!needed(at)) {
      if (at >= end || !reader.Skip()) break;
      ++index;
      continue;
    }
    if (!read(at)) break;
    if (at < 0) continue;
    last = at;
    // The third only where the second repeats the first.
    if (at == 1 && SameLuma(*image_of(1), *image_of(0))) continue;
    if (!ahead && at > 0) {
      s->follower->KeepAhead(*image_of(at), at);
      ahead = true;
    }
    while (pending + kReach <= at) look(pending++);
  }
  if (!ahead && image_of(1)) s->follower->KeepAhead(*image_of(1), 1);
  while (pending <= last) look(pending++);
  CheckFirstFrame(o, index, input.name);
  if (index <= o.first_frame) throw Error(input.name + " has no frame");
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
  const bool in_time = s.follower->LookedInTime();
  const TemporalChoice none = {0, 0, 0};
  PutText(job.out(), "standard output",
          Suggestion(s.follower->sigma(), s.follower->Chosen(0), s.follower->Chosen(1), input.name,
                     frames, in_time ? s.follower->ChosenWithTemporal(0) : none,
                     in_time ? s.follower->ChosenWithTemporal(1) : none, in_time));
}

}  // namespace cli
