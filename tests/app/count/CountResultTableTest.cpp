// The count result list without a window: statistics of a load, area shares that add up to 100,
// totals, the display order of every layout under the header's sort, and the CSV bytes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QStringList>

#include <opencv2/core/utility.hpp>

#include <cstring>
#include <thread>
#include <vector>

#include "app/count/CountResultTable.h"

namespace result_table_test {

using count::CountResultTable;
using count::DecimalRemainder;
using count::ResultLayout;
using count::ResultObject;

ResultObject Obj(int number, int cls, float x, float y, double area, double perimeter = 0, double intensity = 0) {
  ResultObject o;
  o.number = number, o.classIndex = cls, o.x = x, o.y = y;
  o.area = area, o.perimeter = perimeter, o.intensity = intensity;
  return o;
}

CountResultTable Table(int scenario, bool objectLayout, int decimals) {
  CountResultTable t;
  t.SetScenario(scenario);
  t.SetObjectLayout(objectLayout);
  t.SetDecimals(decimals);
  t.SetCategories({"Cells", "Nuclei", "Empty"});
  t.SetLabels("Others", "Total", "Average");
  return t;
}

QStringList Column(const CountResultTable& t, int column) {
  QStringList texts;
  for (int r = 0; r < t.RowCount(); ++r) texts << t.Cell(r, column);
  return texts;
}

std::vector<int> Items(const CountResultTable& t) {
  std::vector<int> items;
  for (int r = 0; r < t.RowCount(); ++r) items.push_back(t.ItemData(r));
  return items;
}

TEST(DecimalRemainderTest, ScaledValuesRoundHalfAwayFromZeroAndPrintAllDigits) {
  struct Case {
    double value;
    int decimals;
    int64_t scaled;
    const char* text;
  } cases[] = {
      {37.5, 0, 38, "38"},      {12.5, 0, 13, "13"},        {-0.5, 0, -1, "-1"},     {2.345, 2, 235, "2.35"},
      {-0.5, 2, -50, "-0.50"},  {0.004, 2, 0, "0.00"},      {100, 6, 100000000, "100.000000"},
      {1.0000005, 6, 1000001, "1.000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.scaled, DecimalRemainder::Scaled(c.value, c.decimals));
    EXPECT_EQ(c.text, DecimalRemainder::Text(c.scaled, c.decimals).toStdString());
  }
  DecimalRemainder r;
  r.Init(100, 1);
  EXPECT_EQ("33.3", r.TakeShare(100.0 / 3).toStdString());
  EXPECT_EQ("66.7", r.TakeShare(200.0 / 3).toStdString());
  EXPECT_EQ("0.0", r.ToText().toStdString());
}

// Shares of the area-share layout printed without decimals add up to exactly 100 through the
// remainder row; the remaining area is scaled by s twice.
TEST(CountResultTableTest, AreaSharesAddUpThroughTheRemainderRow) {
  struct Case {
    std::vector<double> areas;
    double scale;
    QStringList shares;
    QString remainingArea;
  } cases[] = {
      {{3, 3, 2}, 1, {"38", "38", "25", "-1"}, "0"},
      {{1, 1, 1}, 1, {"13", "13", "13", "61"}, "5"},
      {{1, 1, 1}, 2, {"13", "13", "13", "61"}, "20"},
  };
  for (const Case& c : cases) {
    CountResultTable t = Table(2, true, 0);
    t.SetScale(c.scale);
    std::vector<ResultObject> objects;
    for (size_t i = 0; i < c.areas.size(); ++i) objects.push_back(Obj(int(i + 1), 0, 1, 1, c.areas[i]));
    t.Load(objects, 8, 1);
    ASSERT_EQ(ResultLayout::areaShare, t.Layout());
    EXPECT_EQ(c.shares, Column(t, 2));
    EXPECT_EQ("Others", t.Cell(3, 0));
    EXPECT_EQ(c.remainingArea, t.Cell(3, 1));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Items(t));
  }
}

// Population statistics per class, the total and average rows from two objects on, and a class
// without objects showing its name, 0 and its share only.
TEST(CountResultTableTest, StatisticsTotalsAndEmptyCategories) {
  CountResultTable t = Table(0, false, 2);
  t.Load({Obj(1, 0, 1, 1, 10, 4, 100), Obj(2, 0, 5, 5, 30, 8, 50), Obj(3, 1, 9, 9, 6, 12, 20)}, 100, 3);
  const auto& s = t.Statistics();
  ASSERT_EQ(3u, s.size());
  EXPECT_EQ(2, s[0].count);
  EXPECT_DOUBLE_EQ(20, s[0].areaMean);
  EXPECT_DOUBLE_EQ(10, s[0].areaDeviation);
  EXPECT_DOUBLE_EQ(2, s[0].perimeterDeviation);
  EXPECT_DOUBLE_EQ(25, s[0].intensityDeviation);
  EXPECT_EQ(0, s[2].count);
  ASSERT_EQ(3, t.RowCount());
  EXPECT_EQ((QStringList{"Cells", "2", "66.67", "75.00", "25.00", "20.00", "10.00", "40.00", "6.00", "2.00"}),
            [&] {
              QStringList row;
              for (int c = 0; c < 10; ++c) row << t.Cell(0, c);
              return row;
            }());
  EXPECT_EQ((QStringList{"Empty", "0", "0.00", "", "", "", "", "", "", ""}), [&] {
    QStringList row;
    for (int c = 0; c < 10; ++c) row << t.Cell(2, c);
    return row;
  }());

  // Objects of a class index the list does not have are left out.
  CountResultTable one = Table(0, true, 1);
  one.Load({Obj(7, 0, 1, 1, 4, 2, 9), Obj(8, 5, 1, 1, 4, 2, 9)}, 16, 1);
  EXPECT_EQ(1, one.RowCount());
  EXPECT_EQ((std::vector<int>{7}), Items(one));
  CountResultTable two = Table(0, true, 1);
  two.SetScale(0.5);
  two.Load({Obj(1, 0, 2, 4, 4, 2, 9), Obj(2, 1, 6, 8, 8, 6, 3)}, 16, 2);
  EXPECT_EQ((std::vector<int>{1, 2, -1, -2}), Items(two));
  EXPECT_EQ("(1.0, 2.0)", two.Cell(0, 2).toStdString());
  EXPECT_EQ((QStringList{"Total", "", "", "4.0", "3.0", "75.0", "12.0"}), [&] {
    QStringList row;
    for (int c = 0; c < 7; ++c) row << two.Cell(2, c);
    return row;
  }());
  EXPECT_EQ((QStringList{"Average", "", "", "2.0", "1.5", "37.5", "6.0"}), [&] {
    QStringList row;
    for (int c = 0; c < 7; ++c) row << two.Cell(3, c);
    return row;
  }());
}

// The header's sort in each layout: columns below the threshold keep the library's (or the
// class list's) order, reversed when descending; the others order by their comparator.
TEST(CountResultTableTest, SortOrdersOfTheLayouts) {
  const std::vector<ResultObject> objects = {Obj(1, 1, 5, 9, 30, 3, 7), Obj(2, 0, 2, 8, 10, 9, 1),
                                             Obj(3, 0, 5, 1, 20, 1, 4), Obj(4, 0, 1, 5, 40, 5, 2)};
  struct Case {
    int scenario;
    bool objectLayout;
    int column;
    bool ascending;
    std::vector<int> order;  // item data (objects) or first column (categories)
  } cases[] = {
      {0, true, 1, true, {1, 2, 3, 4}},   {0, true, 1, false, {4, 3, 2, 1}},  {0, true, 0, true, {1, 2, 3, 4}},
      {0, true, 2, true, {4, 2, 3, 1}},   {0, true, 3, true, {3, 1, 4, 2}},   {0, true, 4, false, {4, 1, 3, 2}},
      {0, true, 6, true, {2, 4, 3, 1}},   {2, true, 0, false, {4, 3, 2, 1}},  {2, true, 1, true, {2, 3, 1, 4}},
      {0, false, 1, true, {2, 1, 0}},     {0, false, 0, false, {2, 1, 0}},    {0, false, 5, true, {2, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scenario << " " << c.objectLayout << " " << c.column << " " << c.ascending);
    CountResultTable t = Table(c.scenario, c.objectLayout, 2);
    t.SetCategories({"A", "B", "C"});
    t.Load(objects, 1000, 3);
    t.Sort(c.column, c.ascending);
    std::vector<int> order;
    if (t.Layout() == ResultLayout::category) {
      for (int r = 0; r < t.RowCount(); ++r) order.push_back(t.Cell(r, 0).at(0).unicode() - 'A');
    } else {
      for (int r = 0; r < int(objects.size()); ++r) order.push_back(t.ItemData(r));
    }
    EXPECT_EQ(c.order, order);
  }
  {
    // The same column again after a layout change or a new load: the rows are arranged for what
    // is shown now, not left as they were.
    CountResultTable u = Table(0, true, 2);
    u.SetCategories({"A", "B", "C"});
    u.Load(objects, 1000, 3);
    u.Sort(1, true);
    u.SetObjectLayout(false);
    u.Sort(1, true);
    std::vector<int> order;
    for (int r = 0; r < u.RowCount(); ++r) order.push_back(u.Cell(r, 0).at(0).unicode() - 'A');
    EXPECT_EQ((std::vector<int>{2, 1, 0}), order);
    u.SetObjectLayout(true);
    u.Sort(6, true);
    u.Load({Obj(7, 0, 1, 1, 5, 1, 9), Obj(8, 0, 1, 1, 5, 1, 3), Obj(9, 1, 1, 1, 5, 1, 6)}, 1000, 3);
    u.Sort(6, true);
    EXPECT_EQ((std::vector<int>{8, 9, 7, -1, -2}), Items(u));
  }
  CountResultTable t = Table(0, true, 2);
  t.Load(objects, 1000, 3);
  t.Sort(4, true);
  EXPECT_EQ(4, t.Current().column);
  EXPECT_EQ(4, t.Stored(true).column);
  EXPECT_EQ(-1, t.Stored(false).column);
  t.ResetForScenario();
  EXPECT_EQ(-1, t.Current().column);
  EXPECT_EQ(-1, t.Stored(true).column);
  EXPECT_FALSE(t.Stored(true).ascending);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, -1, -2}), Items(t));
}

// CSV rows as the three layouts give them: no header, "\r\n" between rows and none after the
// last, quoted names and centres, ten category fields, five object fields without a reference
// area, the byte-order mark first when asked.
TEST(CountResultTableTest, CsvBytesOfTheLayouts) {
  struct Case {
    int scenario;
    bool objectLayout;
    double referenceArea;
    bool bom;
    QByteArray bytes;
  } cases[] = {
      {0, true, 200, false, "\"a,b\",\"(2.00, 4.00)\",3.00,10.00,5.00,7.50\r\nZ\xC3\xA4hl,\"(6.00, 8.00)\",1.00,30.00,15.00,2.25"},
      {0, true, 0, true, "\xEF\xBB\xBF\"a,b\",\"(2.00, 4.00)\",3.00,10.00,7.50\r\nZ\xC3\xA4hl,\"(6.00, 8.00)\",1.00,30.00,2.25"},
      {0, false, 200, false,
       "\"a,b\",1,50.00,7.50,0.00,10.00,0.00,5.00,3.00,0.00\r\nZ\xC3\xA4hl,1,50.00,2.25,0.00,30.00,0.00,15.00,1.00,0.00\r\n"
       "\"q\"\"\",0,0.00,,,,,,,"},
      {2, true, 200, true, "\xEF\xBB\xBF\"a,b\",10.00,5.00\r\nZ\xC3\xA4hl,30.00,15.00\r\n\xC3\x9C" "brige,160.00,80.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scenario << " " << c.objectLayout << " " << c.referenceArea);
    CountResultTable t = Table(c.scenario, c.objectLayout, 2);
    t.SetCategories({"a,b", QString::fromUtf8("Z\xC3\xA4hl"), "q\""});
    t.SetLabels(QString::fromUtf8("\xC3\x9C" "brige"), "Total", "Average");
    t.Load({Obj(1, 0, 2, 4, 10, 3, 7.5), Obj(2, 1, 6, 8, 30, 1, 2.25)}, c.referenceArea, 3);
    EXPECT_EQ(c.bytes, t.Csv(c.bom));
  }
}

// A CSV of many rows goes out in pieces: written onto a device or made whole, its bytes are the
// list's cells quoted and joined, across every piece boundary, descending too, with a byte-order
// mark and a failing device stopping the writing.
TEST(CountResultTableTest, CsvOfManyRowsIsTheListsCellsAcrossPieces) {
  std::vector<ResultObject> objects;
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 6000; ++i)
    objects.push_back(Obj(i + 1, int(next() % 3), float(next() % 500000) / 97.0f, float(next() % 400000) / 89.0f,
                          double(next() % 1000000) / 7.0, double(next() % 90000) / 3.0, double(next() % 2560) / 10.0));
  const struct {
    int scenario;
    double referenceArea;
    int decimals;
    bool bom;
    int sortColumn;
  } cases[] = {{0, 5.0e7, 2, false, 3}, {0, 0, 4, true, -1}, {2, 3.0e8, 3, true, 1}, {2, 3.0e8, 0, false, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scenario << " " << c.decimals);
    CountResultTable t = Table(c.scenario, true, c.decimals);
    t.SetCategories({"Cells", QString::fromUtf8("Kern, gro\xC3\x9F"), "\"Empty\""});
    t.SetScale(1.25);
    t.Load(objects, c.referenceArea, 3);
    if (c.sortColumn >= 0) t.Sort(c.sortColumn, false);
    QByteArray expected = c.bom ? "\xEF\xBB\xBF" : "";
    const std::vector<QStringList> rows = t.ExportRows();
    for (size_t r = 0; r < rows.size(); ++r) {
      if (r) expected += "\r\n";
      for (int i = 0; i < rows[r].size(); ++i) {
        if (i) expected += ',';
        const QByteArray field = rows[r][i].toUtf8();
        const bool quote = field.contains(',') || field.contains('"');
        expected += quote ? '"' + QByteArray(field).replace("\"", "\"\"") + '"' : field;
      }
    }
    ASSERT_GT(expected.size(), 65536);  // more than one piece
    EXPECT_EQ(expected, t.Csv(c.bom));
    QBuffer device;
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    EXPECT_TRUE(t.WriteCsv(device, c.bom));
    EXPECT_EQ(expected, device.data());
  }
  // A device that takes nothing more after its first piece.
  struct Refusing : QBuffer {
    int writes = 0;
    qint64 writeData(const char* data, qint64 size) override { return writes++ ? -1 : QBuffer::writeData(data, size); }
  } refusing;
  ASSERT_TRUE(refusing.open(QIODevice::WriteOnly));
  CountResultTable t = Table(0, true, 2);
  t.Load(objects, 1.0e6, 3);
  EXPECT_FALSE(t.WriteCsv(refusing, false));
  EXPECT_EQ(refusing.writes, 2);
  EXPECT_LT(refusing.data().size(), t.Csv(false).size());
}

// A device that notes which thread writes and refuses every write from its `failAt`-th on.
struct CsvNotingDevice : QBuffer {
  int writes = 0, failAt = 0;
  std::vector<std::thread::id> writers;
  qint64 writeData(const char* data, qint64 size) override {
    writers.push_back(std::this_thread::get_id());
    return ++writes >= failAt && failAt > 0 ? -1 : QBuffer::writeData(data, size);
  }
};

// The library's worker count for one test, put back at its end.
struct CsvThreadCount {
  const int before = cv::getNumThreads();
  ~CsvThreadCount() { cv::setNumThreads(before); }
};

// A large table's CSV is made by several threads: at every thread count its bytes are those of
// one thread, all written by the calling thread in row order; a device failing part-way stops
// the writing there and is reported.
TEST(CountResultTableTest, CsvOfALargeTableIsTheSameAtEveryThreadCount) {
  const CsvThreadCount restore;
  std::vector<ResultObject> objects;
  uint32_t seed = 23;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 40000; ++i)
    objects.push_back(Obj(i + 1, int(next() % 3), float(next() % 500000) / 97.0f, float(next() % 400000) / 89.0f,
                          double(next() % 1000000) / 7.0, double(next() % 90000) / 3.0, double(next() % 2560) / 10.0));
  const struct {
    int scenario;
    double referenceArea;
    bool bom;
    int sortColumn;
  } layouts[] = {{0, 5.0e7, true, 4}, {0, 0, false, -1}, {2, 3.0e8, true, 1}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(testing::Message() << l.scenario << " " << l.referenceArea);
    CountResultTable t = Table(l.scenario, true, 3);
    t.SetCategories({"Cells", QString::fromUtf8("Kern, gro\xC3\x9F"), "\"Empty\""});
    t.Load(objects, l.referenceArea, 3);
    if (l.sortColumn >= 0) t.Sort(l.sortColumn, false);
    cv::setNumThreads(1);
    const QByteArray one = t.Csv(l.bom);
    ASSERT_EQ(l.scenario == 2 ? 40001 : 40000, one.count("\r\n") + 1);
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      cv::setNumThreads(threads);
      EXPECT_EQ(one, t.Csv(l.bom));
      CsvNotingDevice device;
      ASSERT_TRUE(device.open(QIODevice::WriteOnly));
      EXPECT_TRUE(t.WriteCsv(device, l.bom));
      EXPECT_EQ(one, device.data());
      for (std::thread::id writer : device.writers) EXPECT_EQ(std::this_thread::get_id(), writer);
    }
  }
  CountResultTable t = Table(0, true, 2);
  t.Load(objects, 1.0e6, 3);
  cv::setNumThreads(1);
  const QByteArray whole = t.Csv(false);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    cv::setNumThreads(threads);
    CsvNotingDevice failing;
    failing.failAt = 6;
    ASSERT_TRUE(failing.open(QIODevice::WriteOnly));
    EXPECT_FALSE(t.WriteCsv(failing, false));
    EXPECT_EQ(6, failing.writes);
    EXPECT_GT(failing.data().size(), 0);
    EXPECT_LT(failing.data().size(), whole.size());
    EXPECT_TRUE(whole.startsWith(failing.data()));
    for (std::thread::id writer : failing.writers) EXPECT_EQ(std::this_thread::get_id(), writer);
  }
}

// Column widths: stored shares of the client width applied to what is left beside the margin and
// the scroll bar, equal shares for a value of another size or shares below 0.001, 8 pixels (at
// 96 dpi) at least.
TEST(CountResultTableTest, ColumnWidthsFromStoredShares) {
  auto doubles = [](std::vector<double> v) {
    std::vector<uint8_t> b(v.size() * sizeof(double));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  const std::vector<uint8_t> shares = doubles({0.5, 0.0005, 0.2, 0.1});
  const std::vector<uint8_t> three = doubles({0.5, 0.3, 0.2});
  struct Case {
    int client, columns;
    const std::vector<uint8_t>* stored;
    int dpi;
    std::vector<int> widths;
  } cases[] = {
      {400, 4, nullptr, 96, {92, 92, 92, 92}},    {400, 4, &three, 96, {92, 92, 92, 92}},
      {400, 4, &shares, 96, {184, 92, 74, 37}},   {60, 7, nullptr, 96, {8, 8, 8, 8, 8, 8, 8}},
      {60, 7, nullptr, 192, {16, 16, 16, 16, 16, 16, 16}}, {32, 3, nullptr, 96, {}},
      {800, 2, nullptr, 192, {376, 376}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.client << " " << c.columns << " " << c.dpi);
    EXPECT_EQ(c.widths, count::ResultColumnWidths(c.client, c.columns, c.stored, c.dpi, 16));
  }
  const std::vector<uint8_t> stored = count::ResultColumnFractions({100, 50}, 200);
  EXPECT_EQ((std::vector<int>{84, 42}), count::ResultColumnWidths(200, 2, &stored, 96, 16));
}

// The region's bounds count rows from the bottom; no selection or one over the whole image lifts it.
TEST(CountResultTableTest, CountRegionBoundsFromTheSelection) {
  EXPECT_EQ((std::array<int, 4>{10, 230, 110, 280}), count::CountRegionBounds(QRect(10, 20, 100, 50), 400, 300));
  EXPECT_EQ((std::array<int, 4>{0, 0, 0, 0}), count::CountRegionBounds(QRect(), 400, 300));
  EXPECT_EQ((std::array<int, 4>{0, 0, 0, 0}), count::CountRegionBounds(QRect(0, 0, 400, 300), 400, 300));
  EXPECT_EQ((std::array<int, 4>{0, 0, 400, 299}), count::CountRegionBounds(QRect(0, 1, 400, 299), 400, 300));
}

}  // namespace result_table_test
