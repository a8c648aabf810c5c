/*
 * Checks how a lens id becomes a name and how a focal length and an input value become a motor
 * position. Find picks the entry by id, ChoosePoint picks a point of its curve by focal length,
 * and MotorPosition limits the input to the entry's range before Evaluate computes the point's
 * polynomial. The tests call the linked code directly, except for the last, which loads the built
 * library and calls its exported name function.
 */
#include "TestPaths.h"
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <limits>

#include "platform/win/WinTypes.h"
#include "sdk/include/nembra.h"
#include "sdk/usb/LensTable.h"

namespace {

// Bits above the low 16 are dropped, so 65536 becomes 0, the id of the nameless closing entry, and
// -1 becomes 65535, which no entry has.
TEST(LensTable, NamesByTheLow16BitsOfTheId) {
  struct Case {
    int id;
    const char* want;
  };
  const Case cases[] = {
      {4146, "Canon EF-S 18-55mm f/3.5-5.6 IS STM"},
      {65536 + 4146, "Canon EF-S 18-55mm f/3.5-5.6 IS STM"},
      {172, "Sigma 150-600mm f/5-6.3 DG OS HSM|S"},
      {50, "Canon EF-S 18-200mm f/3.5-5.6 IS"},
      {43718, "Canon EF 50mm f/1.4 USM"},
      {36912 - 65536, "Canon EF-S 18-135mm f/3.5-5.6 IS USM"},  // a negative int with the same low bits
      {1, nullptr},
      {0, nullptr},
      {65536, nullptr},
      {-1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.want)
      EXPECT_STREQ(DllLensName(c.id), c.want);
    else
      EXPECT_EQ(DllLensName(c.id), nullptr);
  }
}

TEST(LensTable, ShapeOfTheTable) {
  const auto entries = LensTable::Entries();
  ASSERT_EQ(entries.size(), 25u);
  // The closing entry with id 0 is counted among the 25.
  EXPECT_EQ(entries.back().id, 0);
  size_t withCurve = 0;
  for (const LensEntry& e : entries) {
    if (e.curve.empty()) {
      // The OR is 0 only if both limits are 0, as an entry without a curve must have.
      EXPECT_EQ(e.lower | e.upper, 0);
      continue;
    }
    ++withCurve;
    EXPECT_LT(e.lower, e.upper);
    // Strictly rising focal lengths let a search for the first point at or above a value find the
    // nearest one from above.
    for (size_t i = 1; i < e.curve.size(); ++i) EXPECT_LT(e.curve[i - 1].focal, e.curve[i].focal) << e.id;
  }
  EXPECT_EQ(withCurve, 3u);
  EXPECT_EQ(LensTable::Find(241)->curve.size(), 1u);
  EXPECT_EQ(LensTable::Find(4146)->curve.size(), 34u);
  EXPECT_EQ(LensTable::Find(36912)->curve.size(), 49u);
}

// The smallest point not below the requested focal length is chosen: 19 gives 20 and 10 gives 18.
// Beyond the last point, or without a curve, there is none.
TEST(LensTable, CurvePointChoice) {
  const LensEntry& zoom = *LensTable::Find(4146);
  struct Case {
    const LensEntry* lens;
    unsigned focal;
    int want;  // focal length of the chosen point, 0 for none
  };
  const LensEntry* prime = LensTable::Find(241);
  const Case cases[] = {
      {&zoom, 19, 20}, {&zoom, 18, 18}, {&zoom, 10, 18}, {&zoom, 53, 55},
      {&zoom, 55, 55}, {&zoom, 56, 0},  {prime, 1, 50},  {prime, 50, 50},
      {prime, 51, 0},  {LensTable::Find(50), 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lens->id << " at " << c.focal);
    const LensCurvePoint* p = LensTable::ChoosePoint(*c.lens, c.focal);
    EXPECT_EQ(p ? p->focal : 0, c.want);
  }
}

// Reference sum to compare Evaluate with: c[0] belongs to the sixth power and c[6] is the
// constant.
double PowerSum(const LensCurvePoint& p, double x) {
  double v = 0;
  for (int i = 0; i < 7; ++i) v += p.c[i] * std::pow(x, 6 - i);
  return v;
}

TEST(LensTable, MotorPositionsFromTheChosenPolynomial) {
  const LensEntry& prime = *LensTable::Find(241);
  const LensCurvePoint& p = prime.curve[0];
  for (double x : {45.0, 100.0, 137.5, 254.0})
    EXPECT_EQ(LensTable::Evaluate(p, x), static_cast<int>(PowerSum(p, x))) << x;
  EXPECT_EQ(LensTable::Evaluate(p, 100), 2954);  // 2954.08..., truncated
  EXPECT_EQ(LensTable::Evaluate(p, 1e6), std::numeric_limits<int>::min());  // saturates, no overflow
  EXPECT_EQ(LensTable::Evaluate(p, std::nan("")), 0);

  // Below the lower limit of 45 the passed fallback comes back unchanged, while inputs above 255
  // are computed as 255.
  EXPECT_EQ(LensTable::MotorPosition(prime, p, 44.9, -77), -77);
  EXPECT_EQ(LensTable::MotorPosition(prime, p, 45, -77), LensTable::Evaluate(p, 45));
  EXPECT_EQ(LensTable::MotorPosition(prime, p, 300, -77), LensTable::Evaluate(p, 255));
  EXPECT_EQ(LensTable::MotorPosition(prime, p, 255, -77), LensTable::Evaluate(p, 255));

  // The own points of the zoom lie between its two fixed ends over the whole input range.
  const LensEntry& zoom = *LensTable::Find(4146);
  for (const LensCurvePoint& q : zoom.curve)
    for (int x = zoom.lower; x < zoom.upper; x += 13) {
      // Either end can be the higher one at a given input, hence the min and max below. The
      // tolerance of 1 absorbs the truncation to int.
      const int lo = LensTable::Evaluate(zoom.curve.back(), x), hi = LensTable::Evaluate(zoom.curve.front(), x);
      EXPECT_GE(LensTable::Evaluate(q, x), std::min(lo, hi) - 1) << q.focal << " " << x;
      EXPECT_LE(LensTable::Evaluate(q, x), std::max(lo, hi) + 1) << q.focal << " " << x;
    }
}

TEST(LensTable, NameExportedByTheLibrary) {
  void* h = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  // The lookup through the handle finds the library's own function, not the copy linked into this
  // test. Taking the type from the header's declaration keeps the cast in step with it.
  auto lensName = reinterpret_cast<decltype(&DllLensName)>(dlsym(h, "DllLensName"));
  ASSERT_NE(lensName, nullptr);
  EXPECT_STREQ(lensName(241), "Canon EF 50mm f/1.2L USM");
  EXPECT_EQ(lensName(2), nullptr);
  dlclose(h);
}

}  // namespace
