/*
 * Checks the built-in convolution kernels record by record against hand-kept figures, then a few
 * of them cell by cell, and last the copying and freeing of a kernel. Taps are stored as dx, dy
 * pairs with dy counted upwards from the anchor, and both the range check and the grid printer
 * rest on that. Names tie together the record order, the shorter list order and the lookup by
 * name.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/imaging/ConvolutionKernel.h"

namespace {

// Narrows each UTF-16 unit to one char, which gives the right text for ASCII names such as those
// in the tables here. The name must end in a zero unit, as its length is measured.
std::string Utf8(const char16_t* s) { return std::string(s, s + std::char_traits<char16_t>::length(s)); }

// Row i of the table describes record i, so the order of the rows matters as much as their
// contents. The anchor is counted from the left column and the top row.
struct Expect {
  const char* name;
  int w, h, ax, ay, count, sum, bias, listIndex;
};

// Every built-in record: size, anchor, taps, weight sum, bias and list index (-1: not listed).
const Expect kTable[] = {
    {"lopass 3x3", 3, 3, 1, 1, 8, 8, 0, 18},       {"lopass 5x5", 5, 5, 2, 2, 25, 25, 0, 19},
    {"lopass 7x7", 7, 7, 3, 3, 49, 49, 0, 20},     {"hipass 3x3", 3, 3, 1, 1, 9, 1, 0, 6},
    {"hipass 5x5", 5, 5, 2, 2, 21, 1, 0, 7},       {"hipass 7x7", 7, 7, 3, 3, 37, 1, 0, 8},
    {"gauss 3x3", 3, 3, 1, 1, 9, 16, 0, -1},       {"gauss 5x5", 5, 5, 2, 2, 25, 52, 0, -1},
    {"gauss 7x7", 7, 7, 3, 3, 49, 140, 0, -1},     {"higauss 5x5", 5, 5, 2, 2, 17, 1, 0, 9},
    {"higauss 7x7", 7, 7, 3, 3, 33, 10, 0, 10},    {"higauss 9x9", 9, 9, 4, 4, 73, 50, 0, 11},
    {"unsharp 3x3", 3, 3, 1, 1, 9, 9, 0, 35},      {"unsharp 5x5", 5, 5, 2, 2, 25, 25, 0, 36},
    {"unsharp 7x7", 7, 7, 3, 3, 49, 49, 0, 37},    {"laplace 3x3", 3, 3, 1, 1, 9, 0, 0, 15},
    {"laplace 5x5", 5, 5, 2, 2, 17, 0, 0, 16},     {"laplace 7x7", 7, 7, 3, 3, 49, 0, 0, 17},
    {"horzedge 3x3", 3, 3, 1, 1, 6, 0, 0, 12},     {"horzedge 5x5", 5, 5, 2, 2, 20, 0, 0, 13},
    {"horzedge 7x7", 7, 7, 3, 3, 42, 0, 0, 14},    {"vertedge 3x3", 3, 3, 1, 1, 6, 0, 0, 39},
    {"vertedge 5x5", 5, 5, 2, 2, 20, 0, 0, 40},    {"vertedge 7x7", 7, 7, 3, 3, 42, 0, 0, 41},
    {"tophat 3x3", 3, 3, 1, 1, 9, 0, 0, 32},       {"tophat 5x5", 5, 5, 2, 2, 21, 0, 0, 33},
    {"tophat 7x7", 7, 7, 3, 3, 37, 0, 0, 34},      {"well 3x3", 3, 3, 1, 1, 9, 0, 0, 42},
    {"well 5x5", 5, 5, 2, 2, 21, 0, 0, 43},        {"well 7x7", 7, 7, 3, 3, 37, 0, 0, 44},
    {"sculpt ", 3, 3, 1, 1, 2, 0, 128, 27},        {"variance 3x3", 3, 3, 1, 1, 8, 8, 0, 38},
    {"Square 2x2", 2, 2, 0, 0, 4, 0, 0, 28},       {"Square 3x3", 3, 3, 1, 1, 9, 0, 0, 29},
    {"Square 5x5", 5, 5, 2, 2, 25, 0, 0, 30},      {"Square 7x7", 7, 7, 3, 3, 49, 0, 0, 31},
    {"Row 3x1", 3, 1, 1, 0, 3, 0, 0, 24},          {"Row 5x1", 5, 1, 2, 0, 5, 0, 0, 25},
    {"Row 7x1", 7, 1, 3, 0, 7, 0, 0, 26},          {"Colomn 1x3", 1, 3, 0, 1, 3, 0, 0, 4},
    {"Cross 3x3", 3, 3, 1, 1, 5, 0, 0, 5},         {"Circle 3x3", 3, 3, 1, 1, 9, 0, 0, 0},
    {"Circle 5x5", 5, 5, 2, 2, 21, 0, 0, 1},       {"Circle 7x7", 7, 7, 3, 3, 37, 0, 0, 2},
    {"Circle 11x11", 11, 11, 5, 5, 97, 0, 0, 3},   {"Ring 3x3", 3, 3, 1, 1, 8, 0, 0, 21},
    {"Ring 5x5", 5, 5, 2, 2, 16, 0, 0, 22},        {"Ring 7x7", 7, 7, 3, 3, 28, 0, 0, 23},
};

TEST(KernelTable, EveryBuiltinRecordHasItsShapeSumBiasAndListIndex) {
  // A missing or surplus row stops the build, so kTable[i] below stays in range.
  static_assert(sizeof(kTable) / sizeof(kTable[0]) == kBuiltinKernelCount);
  std::map<std::string, int> listed;
  for (int i = 0; i < kBuiltinKernelListCount; ++i) listed[Utf8(BuiltinKernelByIndex(i)->name)] = i;
  // Equal names would share one map entry and leave the map smaller than the list, so this also
  // shows that the listed names are distinct.
  EXPECT_EQ(listed.size(), size_t(kBuiltinKernelListCount));
  for (int i = 0; i < kBuiltinKernelCount; ++i) {
    const Expect& e = kTable[i];
    const ConvolutionKernel* k = BuiltinKernel(i);
    SCOPED_TRACE(e.name);
    // Stops at the first name out of step, since the figures after it would be compared with
    // another kernel's.
    ASSERT_EQ(Utf8(k->name), e.name);
    EXPECT_EQ(k->width, e.w);
    EXPECT_EQ(k->height, e.h);
    EXPECT_EQ(k->anchorX, e.ax);
    EXPECT_EQ(k->anchorY, e.ay);
    EXPECT_EQ(k->count, e.count);
    EXPECT_EQ(k->bias, e.bias);
    int sum = 0;
    for (int t = 0; t < k->count; ++t) {
      sum += k->weights[t];
      int dx = k->offsets[2 * t], dy = k->offsets[2 * t + 1];
      // The anchor has ay rows above it and h - 1 - ay below. For Square 2x2 with anchor 0, 0 that
      // allows dx 0 to 1 and dy -1 to 0.
      EXPECT_TRUE(dx >= -e.ax && dx <= e.w - 1 - e.ax && dy >= -(e.h - 1 - e.ay) && dy <= e.ay) << dx << "," << dy;
    }
    EXPECT_EQ(sum, e.sum);
    auto it = listed.find(e.name);
    EXPECT_EQ(it == listed.end() ? -1 : it->second, e.listIndex);
  }
  EXPECT_EQ(BuiltinKernelByIndex(45), nullptr);
  EXPECT_EQ(BuiltinKernelByIndex(-1), nullptr);
}

// Net weight grid of a kernel, rows from the top of the picture, "." where no tap.
std::string NetGrid(const ConvolutionKernel* k) {
  // Taps at one position add up. A tap of weight 0 still makes an entry, so it prints as 0 and not
  // as a dot.
  std::map<std::pair<int, int>, int> net;
  for (int t = 0; t < k->count; ++t) net[{k->offsets[2 * t], k->offsets[2 * t + 1]}] += k->weights[t];
  std::string s;
  for (int r = 0; r < k->height; ++r) {
    if (r) s += "/";
    for (int c = 0; c < k->width; ++c) {
      // Turns a cell into an offset: in horzedge 3x3 the top left cell, r = 0 and c = 0, looks up
      // dx -1 and dy 1 and finds -1.
      auto it = net.find({c - k->anchorX, k->anchorY - r});
      s += (c ? " " : "") + (it == net.end() ? std::string(".") : std::to_string(it->second));
    }
  }
  return s;
}

TEST(KernelTable, StoredTapsGiveTheTablesGrids) {
  const std::map<std::string, std::string> grids = {
      {"higauss 7x7",
       ". . -1 -1 -1 . ./. -1 -2 . -1 -1 ./-1 -1 2 4 2 -1 -1/-1 . 4 10 4 . -1/-1 -1 0 4 2 -2 -1/. . . . . . ./"
       ". . -1 -1 -1 . ."},
      {"hipass 5x5", ". -1 -1 -1 ./-1 -1 -1 -1 -1/-1 -1 21 -1 -1/-1 -1 -1 -1 -1/. -1 -1 -1 ."},
      {"well 5x5", ". 1 1 1 ./1 1 -3 1 1/1 -3 -4 -3 1/1 1 -3 1 1/. 1 1 1 ."},
      {"sculpt ", "-1 . ./. . ./. . 1"},
      {"Square 2x2", "0 0/0 0"},
      {"Ring 5x5", ". 0 0 0 ./0 0 . 0 0/0 . . . 0/0 0 . 0 0/. 0 0 0 ."},
      {"Circle 5x5", ". 0 0 0 ./0 0 0 0 0/0 0 0 0 0/0 0 0 0 0/. 0 0 0 ."},
      {"vertedge 5x5", "-1 -1 . 1 1/-1 -1 . 1 1/-1 -1 . 1 1/-1 -1 . 1 1/-1 -1 . 1 1"},
      {"horzedge 3x3", "-1 -2 -1/. . ./1 2 1"},
  };
  for (auto& [name, grid] : grids) {
    std::u16string wide(name.begin(), name.end());
    const ConvolutionKernel* k = BuiltinKernelByName(wide.c_str());
    ASSERT_NE(k, nullptr) << name;
    EXPECT_EQ(NetGrid(k), grid) << name;
  }
  // higauss 7x7 keeps its four repeated positions.
  const ConvolutionKernel* h = BuiltinKernelByName(u"higauss 7x7");
  // The grid above has 29 occupied cells against 33 taps in kTable, which leaves four taps on
  // positions already taken. NetGrid adds such taps together, so the stored offsets are read
  // directly here.
  EXPECT_EQ(h->offsets[2 * 29], -1);
  EXPECT_EQ(h->offsets[2 * 29 + 1], -1);
  EXPECT_EQ(h->offsets[2 * 32], -1);
  EXPECT_EQ(h->offsets[2 * 32 + 1], 2);
  EXPECT_EQ(Utf8(BuiltinKernelByIndex(27)->name), "sculpt ");
  EXPECT_EQ(Utf8(BuiltinKernelByIndex(0)->name), "Circle 3x3");
  EXPECT_EQ(Utf8(BuiltinKernelByIndex(4)->name), "Colomn 1x3");
}

TEST(KernelTable, CloneSurvivesFreeingTheOriginal) {
  ConvolutionKernel* first = ConvolutionKernel::Clone(BuiltinKernelByName(u"higauss 9x9"));
  ConvolutionKernel* second = ConvolutionKernel::Clone(first);
  // Freeing the first copy before reading the second brings out any name, offsets or weights the
  // two still shared.
  ConvolutionKernel::Free(first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Utf8(second->name), "higauss 9x9");
  EXPECT_EQ(second->count, 73);
  EXPECT_EQ(NetGrid(second), NetGrid(BuiltinKernelByName(u"higauss 9x9")));
  EXPECT_NE(second->weights, BuiltinKernelByName(u"higauss 9x9")->weights);
  ConvolutionKernel::Free(second);
  EXPECT_EQ(ConvolutionKernel::Clone(nullptr), nullptr);
  ConvolutionKernel::Free(nullptr);
}

}  // namespace
