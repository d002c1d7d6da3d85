// What every pass of every set does with its worker index and its arguments:
// its share of the rows, and nothing at all for a geometry it cannot work on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using model::Raster;
using support::PassKind;

const PassKind kKinds[] = {PassKind::kResidual, PassKind::kCorrect, PassKind::kOnePoint};

std::string Name(const kernels::PassSet* set, PassKind kind) {
  return std::string(support::PassName(kind)) + "_" + set->name;
}

// Rows of ycp_edit or ycp_temp that the call changed.
std::vector<int> ChangedRows(const support::PassResult& r, const Raster& edit, const Raster& temp) {
  std::vector<int> rows;
  for (int y = 0; y < edit.h; ++y) {
    bool changed = false;
    for (int j = 0; j < edit.n(); ++j)
      changed |= r.edit.at(y, j) != edit.at(y, j) || r.temp.at(y, j) != temp.at(y, j);
    if (changed) rows.push_back(y);
  }
  return rows;
}

TEST(PassEntry, EachWorkerTakesItsShareOfTheRows) {
  struct Case {
    int pass, h, begin, end, threads, worker;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {0, 5, 0, 5, 2, 0, {0, 1}}, {0, 5, 0, 5, 2, 1, {2, 3, 4}}, {2, 5, 0, 5, 3, 0, {0}},
      {2, 5, 0, 5, 3, 1, {1, 2}}, {2, 5, 0, 5, 3, 2, {3, 4}},    {0, 3, 0, 3, 8, 2, {2}},
      {0, 3, 0, 3, 8, 3, {}},     {2, 3, 0, 3, 8, 7, {}},        {1, 5, 1, 4, 2, 0, {1}},
      {1, 5, 1, 4, 2, 1, {2, 3}}, {1, 5, 1, 4, 8, 3, {}},        {0, 5, 2, 4, 1, 0, {2, 3}},
      {2, 6, 1, 5, 2, 1, {3, 4}},
  };
  for (const kernels::PassSet* set : support::UsableSets()) {
    for (const Case& c : cases) {
      // Residuals of 1 and values of 500 change wherever a pass writes.
      const Raster edit(9, c.h, 500);
      const Raster temp(9, c.h, 1);
      support::PassCall call;
      call.kind = kKinds[c.pass];
      call.row_begin = c.begin;
      call.row_end = c.end;
      call.workers = c.threads;
      call.only_worker = c.worker;
      const support::PassResult r = support::RunPass(*set, call, edit, temp);
      EXPECT_EQ(ChangedRows(r, edit, temp), c.rows)
          << Name(set, call.kind) << " h=" << c.h << " range [" << c.begin << "," << c.end
          << ") worker " << c.worker << " of " << c.threads;
      EXPECT_EQ(r.surroundings, "");
    }
  }
}

TEST(PassEntry, UnworkableArgumentsTouchNothing) {
  struct Case {
    const char* what;
    int w, h, stride, threads, worker, begin, end;
  };
  const Case cases[] = {
      {"w 0", 0, 4, 24, 1, 0, 1, 3},           {"h 0", 8, 0, 24, 1, 0, 1, 3},
      {"stride 0", 8, 4, 0, 1, 0, 1, 3},       {"stride negative", 8, 4, -24, 1, 0, 1, 3},
      {"workers 0", 8, 4, 24, 0, 0, 1, 3},     {"worker -1", 8, 4, 24, 2, -1, 1, 3},
      {"worker beyond", 8, 4, 24, 2, 2, 1, 3}, {"w negative", -3, 4, 24, 1, 0, 1, 3},
  };
  for (const kernels::PassSet* set : support::UsableSets()) {
    for (PassKind kind : kKinds) {
      for (const Case& c : cases) {
        guarded::Image e("edit", 8, 4, 8, guarded::Placement::kEndAtGuard, true, 1);
        guarded::Image t("temp", 8, 4, 8, guarded::Placement::kStartAtGuard, true, 2);
        const Raster before_e = e.Read(), before_t = t.Read();
        kernels::KernelArgs args = {};
        args.in = reinterpret_cast<const int16_t*>(e.pixels());
        args.out = reinterpret_cast<int16_t*>(t.pixels());
        args.w = c.w;
        args.h = c.h;
        args.stride = c.stride;
        args.row_begin = c.begin;
        args.row_end = c.end;
        args.mse = 108;
        EXPECT_EQ(support::PassOf(*set, kind)(&args, c.worker, c.threads), 0);
        const std::string name = Name(set, kind) + ": " + c.what;
        EXPECT_EQ(support::FirstDifference(e.Read(), before_e), "") << name;
        EXPECT_EQ(support::FirstDifference(t.Read(), before_t), "") << name;
        EXPECT_EQ(e.CheckSurroundings() + t.CheckSurroundings(), "") << name;
      }
    }
  }
}

TEST(PassEntry, RangesEmptyReversedOrBeyondThePicture) {
  struct Case {
    int begin, end;
    std::vector<int> rows;
  };
  // Rows outside the picture are dropped; the picture's rows of the range stay.
  const Case cases[] = {{2, 2, {}}, {3, 1, {}}, {-2, 6, {0, 1, 2, 3}}, {-5, -1, {}}, {4, 9, {}}};
  for (const kernels::PassSet* set : support::UsableSets()) {
    for (PassKind kind : kKinds) {
      for (const Case& c : cases) {
        const Raster edit(9, 4, 500), temp(9, 4, 1);
        support::PassCall call;
        call.kind = kind;
        call.row_begin = c.begin;
        call.row_end = c.end;
        call.workers = 3;
        const support::PassResult r = support::RunPass(*set, call, edit, temp);
        EXPECT_EQ(ChangedRows(r, edit, temp), c.rows)
            << Name(set, kind) << " [" << c.begin << "," << c.end << ")";
        EXPECT_EQ(r.surroundings, "");
      }
    }
  }
}

}  // namespace

namespace {

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  if (value[0] == '\0') {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

std::string GetEnv(const char* name) {
  const char* v = getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

TEST(PassSets, EnvironmentChoosesAmongTheUsableSets) {
  const std::string saved_isa = GetEnv("VELMORA_ISA"), saved_force = GetEnv("VELMORA_FORCE_SSE2");
  const kernels::PassSet* fastest = support::UsableSets().front();
  const kernels::PassSet* sse2 = kernels::FindPassSet("SSE2");
  ASSERT_NE(sse2, nullptr);
  EXPECT_EQ(kernels::FindPassSet("sse2"), sse2);
  EXPECT_EQ(kernels::FindPassSet("SSE"), nullptr);
  EXPECT_EQ(kernels::kPassSets[kernels::kPassSetCount - 1].name, std::string("SSE2"))
      << "the last set runs everywhere";
  struct Case {
    const char* isa;
    const char* force;
    const kernels::PassSet* want;
  };
  const Case cases[] = {
      {"", "", fastest},
      {"sse2", "", sse2},
      {"SSE2", "", sse2},
      {"", "1", sse2},
      {"", "0", fastest},
      {"bogus", "", fastest},
      {"avx2", "1", kernels::FindPassSet("AVX2")->usable() ? kernels::FindPassSet("AVX2") : sse2},
  };
  for (const Case& c : cases) {
    SetEnv("VELMORA_ISA", c.isa);
    SetEnv("VELMORA_FORCE_SSE2", c.force);
    EXPECT_EQ(kernels::ChoosePassSet(), c.want)
        << "VELMORA_ISA='" << c.isa << "' VELMORA_FORCE_SSE2='" << c.force << "'";
  }
  SetEnv("VELMORA_ISA", saved_isa.c_str());
  SetEnv("VELMORA_FORCE_SSE2", saved_force.c_str());
}

}  // namespace
