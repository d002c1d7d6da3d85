// --preview: input | output | what was removed, of the first frame written.
#include "cli/preview.h"

#include <gtest/gtest.h>

#include "cli/convert.h"
#include "cli/error.h"
#include "cli/tests/tool_support.h"

namespace {

using tool_test::ScratchDir;

cli::Picture Load(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  char sig[8];
  if (f == nullptr || fread(sig, 1, 8, f) != 8) throw cli::Error("cannot read " + path);
  cli::Picture p = cli::ReadPng(f, path);
  fclose(f);
  return p;
}

const uint16_t* Px(const cli::Picture& p, int x, int y) {
  return p.samples.data() + (static_cast<size_t>(y) * p.w + x) * p.channels;
}

bool Same(const uint16_t* a, const uint16_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

TEST(Preview, ShowsInputOutputAndWhatWasRemovedAroundGrey) {
  if (!cli::PngSupported()) GTEST_SKIP() << "this build has no PNG support";
  const uint32_t seed = tool_test::Seed();
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::normal_distribution<double> grain(0, 4);
  cli::Picture in = tool_test::RandomPicture(40, 24, 8, 3, rng);
  for (size_t i = 0; i < in.samples.size(); ++i)
    in.samples[i] =
        static_cast<uint16_t>(std::min(255.0, std::max(0.0, 100 + (i % 3) * 40 + grain(rng))));
  ScratchDir dir;
  FILE* f = fopen(dir.Path("in.png").c_str(), "wb");
  cli::WritePng(f, "in.png", in);
  fclose(f);
  const auto r = tool_test::RunTool(
      {"-q", "--preview", dir.Path("p.png"), dir.Path("in.png"), dir.Path("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  const cli::Picture out = Load(dir.Path("out.png")), preview = Load(dir.Path("p.png"));
  const int w = in.w, gap = cli::kPreviewGap;
  ASSERT_EQ(preview.w, 3 * w + 2 * gap);
  ASSERT_EQ(preview.h, in.h);
  ASSERT_EQ(preview.channels, 3);
  // Where the filter left a pixel's yc values alone the panel is mid grey;
  // where it took away more than a few levels of luma the panel shows it.
  standin::FrameBuffers host_in(in.w, in.h), host_out(in.w, in.h);
  cli::PictureToYc(in, tool_test::EditImage(host_in));
  cli::PictureToYc(in, tool_test::EditImage(host_out));
  tool_test::FilterDirectly({108, 1, false, 1}, &host_out);
  const uint16_t grey[3] = {128, 128, 128}, black[3] = {0, 0, 0};
  int removed = 0;
  for (int y = 0; y < in.h; ++y) {
    for (int x = 0; x < w; ++x) {
      ASSERT_TRUE(Same(Px(preview, x, y), Px(in, x, y))) << "input panel at " << x << "," << y;
      ASSERT_TRUE(Same(Px(preview, w + gap + x, y), Px(out, x, y)))
          << "output panel at " << x << "," << y;
      const uint16_t* d = Px(preview, 2 * (w + gap) + x, y);
      const PIXEL_YC a = host_in.EditRow(y)[x], b = host_out.EditRow(y)[x];
      if (a.y == b.y && a.cb == b.cb && a.cr == b.cr) {
        ASSERT_TRUE(Same(d, grey)) << "nothing removed, yet not grey at " << x << "," << y;
      } else if (abs(a.y - b.y) >= 32 && a.cb == b.cb && a.cr == b.cr) {
        ASSERT_NE(d[1], 128) << "luma removed, yet grey at " << x << "," << y;
        ++removed;
      }
    }
    for (int g = 0; g < gap; ++g) {
      ASSERT_TRUE(Same(Px(preview, w + g, y), black));
      ASSERT_TRUE(Same(Px(preview, 2 * w + gap + g, y), black));
    }
  }
  EXPECT_GT(removed, 0) << "no pixel lost enough luma to check the panel on";
}

TEST(Preview, IsOfTheFirstFrameWritten) {
  if (!cli::PngSupported()) GTEST_SKIP() << "this build has no PNG support";
  std::mt19937 rng(tool_test::Seed());
  const cli::Y4mFormat f = cli::ParseY4mHeader("YUV4MPEG2 W16 H8 C444", "case");
  std::vector<cli::YuvFrame> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(tool_test::RandomFrame(f, rng));
  ScratchDir dir;
  tool_test::WriteFile(dir.Path("in.y4m"), tool_test::Y4mBytes(f, frames));
  const auto r = tool_test::RunTool({"-q", "--frames", "2:", "--preview", dir.Path("p.png"),
                                     dir.Path("in.y4m"), dir.Path("out.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  const cli::Picture preview = Load(dir.Path("p.png"));
  standin::FrameBuffers frame(f.w, f.h);
  tool_test::ToYc(cli::YuvConverter(8), frames[2], &frame);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      int rgb[3];
      cli::YcToRgb(frame.EditRow(y)[x], 255, &rgb[0], &rgb[1], &rgb[2]);
      const uint16_t want[3] = {static_cast<uint16_t>(rgb[0]), static_cast<uint16_t>(rgb[1]),
                                static_cast<uint16_t>(rgb[2])};
      ASSERT_TRUE(Same(Px(preview, x, y), want)) << x << "," << y;
    }
}

}  // namespace
