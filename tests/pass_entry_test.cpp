// What every pass does with its worker index and the record it is handed:
// its share of the rows, and nothing at all for a geometry it cannot work on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using model::Picture;

struct Pass {
  std::string name;
  MULTI_THREAD_FUNC func;
};
const Pass kPasses[] = {
    {std::string("ResidualPass ") + support::Passes()->name, support::Passes()->residual},
    {std::string("MseCorrectPass ") + support::Passes()->name, support::Passes()->correct},
    {std::string("OnePointPass ") + support::Passes()->name, support::Passes()->one_point}};

// Rows of ycp_edit or ycp_temp that the call changed.
std::vector<int> ChangedRows(const support::PassResult& r, const Picture& edit,
                             const Picture& temp) {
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
      {0, 5, 0, 5, 2, 0, {0, 1}},    {0, 5, 0, 5, 2, 1, {2, 3, 4}},
      {2, 5, 0, 0, 3, 0, {0}},       {2, 5, 0, 0, 3, 1, {1, 2}},
      {2, 5, 0, 0, 3, 2, {3, 4}},    {0, 3, 0, 3, 8, 2, {2}},
      {0, 3, 0, 3, 8, 3, {}},        {2, 3, 0, 0, 8, 7, {}},
      {1, 5, 1, 4, 2, 0, {1}},       {1, 5, 1, 4, 2, 1, {2, 3}},
      {1, 5, 1, 4, 8, 3, {}},        {0, 5, 2, 4, 1, 0, {2, 3}},
  };
  for (const Case& c : cases) {
    // Residuals of 1 and values of 500 change wherever a pass writes.
    const Picture edit(9, c.h, 500);
    const Picture temp(9, c.h, 1);
    const support::PassResult r =
        support::RunPass(kPasses[c.pass].func, edit, temp, 108, c.begin, c.end, c.threads,
                         c.worker);
    EXPECT_EQ(ChangedRows(r, edit, temp), c.rows)
        << kPasses[c.pass].name << " h=" << c.h << " range [" << c.begin << "," << c.end
        << ") worker " << c.worker << " of " << c.threads;
    EXPECT_EQ(r.surroundings, "");
  }
}

TEST(PassEntry, UnworkableRecordsTouchNothing) {
  struct Case {
    const char* what;
    int w, h, max_w, threads, worker, begin, end;
  };
  const Case cases[] = {
      {"w 0", 0, 4, 8, 1, 0, 1, 3},          {"h 0", 8, 0, 8, 1, 0, 1, 3},
      {"max_w 0", 8, 4, 0, 1, 0, 1, 3},      {"max_w negative", 8, 4, -8, 1, 0, 1, 3},
      {"thread_num 0", 8, 4, 8, 0, 0, 1, 3}, {"worker -1", 8, 4, 8, 2, -1, 1, 3},
      {"worker beyond", 8, 4, 8, 2, 2, 1, 3}, {"w negative", -3, 4, 8, 1, 0, 1, 3},
  };
  for (const Pass& pass : kPasses) {
    for (const Case& c : cases) {
      guarded::Image e("ycp_edit", 8, 4, 8, guarded::Placement::kEndAtGuard, true, 1);
      guarded::Image t("ycp_temp", 8, 4, 8, guarded::Placement::kStartAtGuard, true, 2);
      const Picture before_e = e.Read(), before_t = t.Read();
      FILTER_PROC_INFO info = standin::ProcInfo(e.pixels(), t.pixels(), c.w, c.h, c.max_w);
      PassParams params = {108, c.begin, c.end};
      pass.func(c.worker, c.threads, &params, &info);
      EXPECT_EQ(support::FirstDifference(e.Read(), before_e), "") << pass.name << ": " << c.what;
      EXPECT_EQ(support::FirstDifference(t.Read(), before_t), "") << pass.name << ": " << c.what;
      EXPECT_EQ(e.CheckSurroundings() + t.CheckSurroundings(), "") << pass.name;
    }
  }
}

TEST(PassEntry, EmptyOrReversedRangeTouchesNothing) {
  struct Range {
    int begin, end;
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const Range& range : {Range{2, 2}, Range{3, 1}}) {
      const Picture edit(9, 5, 500), temp(9, 5, 1);
      const support::PassResult r =
          support::RunPass(kPasses[pass].func, edit, temp, 108, range.begin, range.end, 4);
      EXPECT_TRUE(ChangedRows(r, edit, temp).empty())
          << kPasses[pass].name << " [" << range.begin << "," << range.end << ")";
    }
  }
}

TEST(PassEntry, RowsOutsideThePictureAreSkipped) {
  // A range reaching beyond the picture filters the picture's rows of it only.
  const Picture edit(9, 4, 500), temp(9, 4, 1);
  const support::PassResult r = support::RunPass(support::Passes()->residual, edit, temp, 108, -2, 6, 3);
  EXPECT_EQ(ChangedRows(r, edit, temp), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(r.surroundings, "");
  const support::PassResult c = support::RunPass(support::Passes()->correct, edit, temp, 108, -2, 6, 3);
  EXPECT_EQ(ChangedRows(c, edit, temp), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(c.surroundings, "");
}

}  // namespace
