// Every pass of every set through its plain entry, on random geometry, row
// ranges, worker counts, store kinds and content, against the scalar model.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support.h"

namespace {

using model::Raster;
using support::Content;
using support::PassCall;
using support::PassKind;

struct RandomCall {
  PassCall call;
  Content content;
  int w, h;
};

RandomCall MakeCall(std::mt19937& rng, PassKind kind) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  RandomCall c;
  // Widths on both sides of multiples of 8 and 16 values' worth of pixels, and
  // a few wide ones where the widest steps repeat.
  static const int kEdges[] = {5, 6, 7, 8, 9, 10, 11, 15, 16, 17, 21, 22, 23, 127, 128, 129, 641};
  c.w = pick(0, 2) == 0 ? pick(1, 70) : kEdges[pick(0, 16)];
  c.h = pick(1, 12);
  PassCall& call = c.call;
  call.kind = kind;
  switch (pick(0, 4)) {
    case 0: call.mse = 0; break;
    case 1: call.mse = 4096; break;
    case 2: call.mse = pick(1, 8); break;
    default: call.mse = pick(0, 4096); break;
  }
  call.row_begin = pick(-1, c.h);
  call.row_end = pick(call.row_begin, c.h + 1);
  if (pick(0, 2) == 0) call.row_begin = 0, call.row_end = c.h;
  call.workers = pick(1, 6);
  call.aligned = pick(0, 2) != 0;
  call.extra_stride = call.aligned ? 8 * pick(0, 2) + (pick(0, 3) == 0 ? 8 : 0) : pick(0, 9);
  call.stores = static_cast<kernels::PassStores>(pick(0, 2));
  call.switches = static_cast<unsigned>(pick(0, 3));
  call.edges = pick(0, 1) ? kernels::kEdgesReplicate : kernels::kEdgesClassic;
  c.content = static_cast<Content>(pick(0, static_cast<int>(Content::kCount) - 1));
  return c;
}

// What the model leaves in both images after the call.
void Want(const PassCall& call, const Raster& edit, const Raster& temp, Raster* want_edit,
          Raster* want_temp) {
  *want_edit = edit;
  *want_temp = temp;
  const int r0 = std::max(call.row_begin, 0), r1 = std::min(call.row_end, edit.h);
  const model::Edges edges =
      call.edges == kernels::kEdgesReplicate ? model::Edges::kReplicate : model::Edges::kClassic;
  switch (call.kind) {
    case PassKind::kResidual: model::Residual(edit, r0, r1, want_temp, edges); break;
    case PassKind::kCorrect: model::Correct(temp, r0, r1, call.mse, want_edit, edges); break;
    case PassKind::kOnePoint: {
      const Raster all = model::OnePoint(edit, call.mse, edges);
      for (int r = r0; r < r1; ++r)
        for (int j = 0; j < edit.n(); ++j) want_temp->at(r, j) = all.at(r, j);
      break;
    }
  }
}

void RunRandomPasses(PassKind kind, int cases) {
  const uint32_t base = support::BaseSeed() + 31u * static_cast<uint32_t>(kind);
  int failures = 0;
  for (int c = 0; c < cases && failures < 5; ++c) {
    const uint32_t seed = base + static_cast<uint32_t>(c);
    std::mt19937 rng(seed);
    const RandomCall rc = MakeCall(rng, kind);
    const PassCall& call = rc.call;
    const int noise = std::max(1, call.mse / 2 + static_cast<int>(rng() % 200));
    const Raster edit = support::MakePicture(rc.w, rc.h, rc.content, noise, rng);
    // Residuals to correct from: small ones pass the gate, extreme ones test its sums.
    const Raster temp = support::MakePicture(
        rc.w, rc.h, kind == PassKind::kCorrect ? rc.content : Content::kRandom, noise, rng);
    Raster want_edit, want_temp;
    Want(call, edit, temp, &want_edit, &want_temp);
    for (const kernels::PassSet* set : support::UsableSets()) {
      const support::PassResult r = support::RunPass(*set, call, edit, temp);
      std::string d = r.surroundings;
      if (d.empty() && !support::FirstDifference(r.edit, want_edit).empty())
        d = "image: " + support::FirstDifference(r.edit, want_edit);
      if (d.empty() && !support::FirstDifference(r.temp, want_temp).empty())
        d = "output: " + support::FirstDifference(r.temp, want_temp);
      if (d.empty()) continue;
      ++failures;
      ADD_FAILURE() << support::PassName(kind) << "_" << set->name << " w=" << rc.w << " h=" << rc.h
                    << " rows [" << call.row_begin << "," << call.row_end << ") workers "
                    << call.workers << (call.aligned ? " aligned" : " unaligned") << " stride+"
                    << call.extra_stride << " stores " << call.stores << " switches "
                    << call.switches
                    << (call.edges == kernels::kEdgesReplicate ? " replicating edges"
                                                               : " classic edges")
                    << " MSE=" << call.mse << " " << support::ContentName(rc.content) << ": " << d
                    << "\n  replay: VELMORA_SEED=" << support::BaseSeed() << " (case " << c
                    << ", seed " << seed << ")";
    }
  }
}

TEST(RandomPasses, ResidualMatchesModelInEverySet) {
  RunRandomPasses(PassKind::kResidual, support::CaseCount(400));
}

TEST(RandomPasses, CorrectionMatchesModelInEverySet) {
  RunRandomPasses(PassKind::kCorrect, support::CaseCount(400));
}

TEST(RandomPasses, OnePointMatchesModelInEverySet) {
  RunRandomPasses(PassKind::kOnePoint, support::CaseCount(400));
}

}  // namespace
