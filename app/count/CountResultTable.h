// What the count result pane shows of a run: the objects and per-class statistics of the last
// load, their display order under the pane's sort, the cell texts of its three layouts and the
// CSV bytes of the same rows. No widgets: the pane's model reads cells from here on demand, so a
// list of 10^5 objects holds no item per row.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

class QIODevice;

namespace count {

// One object of a run (rows counted from the top).
struct ResultObject {
  int32_t number = 0;
  int32_t classIndex = 0;
  float x = 0, y = 0;
  double intensity = 0;
  double area = 0;
  double perimeter = 0;
};

struct CategoryStats {
  int32_t category = 0;
  int32_t count = 0;
  double perimeterMean = 0, perimeterDeviation = 0;
  double intensityMean = 0, intensityDeviation = 0;
  double areaMean = 0, areaDeviation = 0;
};

enum class ResultLayout { areaShare, object, category };

// Column counts of the layouts.
int ResultColumnCount(ResultLayout layout);
// Header texts of a layout's columns (localised).
QStringList ResultHeaders(ResultLayout layout);

// A fixed-point decimal with `decimals` fraction digits, kept as a signed 64-bit value scaled
// by 10^decimals, so that shares printed at that precision add up exactly.
class DecimalRemainder {
 public:
  void Init(double value, int decimals);
  // Takes the value's share from the remainder; its text.
  QString TakeShare(double value);
  QString ToText() const { return Text(rest_, decimals_); }
  // trunc(v) x 10^N plus the fraction x 10^N rounded half away from zero.
  static int64_t Scaled(double value, int decimals);
  static QString Text(int64_t scaled, int decimals);
  // The same text as bytes at out, which has kCharsRoom bytes; returns its length.
  static constexpr size_t kCharsRoom = 32;
  static size_t Chars(char* out, int64_t scaled, int decimals);

 private:
  int64_t rest_ = 0;
  int decimals_ = 0;
};

// The sum of the objects' areas from `start`.
double SumObjectAreas(const ResultObject* begin, const ResultObject* end, double start);

// The sort state of the list: column -1 none.
struct ResultSort {
  int column = -1;
  bool ascending = true;
};

class CountResultTable {
 public:
  // Replaces the objects and rebuilds the statistics of `classCount` classes (objects of other
  // class indices are left out), then sorts.
  void Load(std::vector<ResultObject> objects, double referenceArea, int classCount);
  // Forgets the objects (the list becomes empty); the statistics stay until the next load.
  void Clear();

  // The layout the rows are built in; the object flag picks between the object and category
  // layouts while the scenario is not 2.
  void SetScenario(int scenario) { scenario_ = scenario; }
  void SetObjectLayout(bool on) { objectLayout_ = on; }
  bool ObjectLayout() const { return objectLayout_; }
  ResultLayout Layout() const;

  // The header's sort: stored as the current one and as the layout flag's own, then applied.
  void Sort(int column, bool ascending);
  const ResultSort& Current() const { return current_; }
  const ResultSort& Stored(bool objectLayout) const { return objectLayout ? objectSort_ : categorySort_; }
  // The scenario changed: no sort column; the object sort starts over.
  void ResetForScenario();

  // Texts: category names of the class list, unit scale s, decimals.
  void SetCategories(std::vector<QString> names) { names_ = std::move(names); }
  void SetScale(double s) { scale_ = s; }
  void SetDecimals(int decimals);
  // The remainder row's label and the total and average labels.
  void SetLabels(QString other, QString total, QString average);

  double ReferenceArea() const { return referenceArea_; }
  const std::vector<ResultObject>& Objects() const { return objects_; }
  const std::vector<CategoryStats>& Statistics() const { return stats_; }
  // Objects when the object flag is set, else display statistics (as the export buttons ask).
  int ResultCount() const;

  // The rows as the list shows them.
  int RowCount() const;
  QString Cell(int row, int column) const;
  // The row's item data: object number, n + 1 for the remainder row, -1 total, -2 average; 0
  // for category rows.
  int ItemData(int row) const;

  // The export rows (no totals, averages or object numbers); `fields` per row.
  std::vector<QStringList> ExportRows() const;
  // The CSV bytes of the export rows: "\r\n" between rows, none after the last, the byte-order
  // mark first when `bom`.
  QByteArray Csv(bool bom) const;
  // The same bytes onto a device, written from the calling thread only, a band of rows at a
  // time (the bands are made on worker threads); false when a write fails, and nothing is
  // written after it.
  bool WriteCsv(QIODevice& device, bool bom) const;

 private:
  // The CSV bytes in order through sink(data, size), which answers false to stop.
  template <class Sink>
  bool EmitCsv(bool bom, Sink& sink) const;
  void Arrange();
  void Totals();
  const ResultObject& ObjectAt(int row) const;
  const CategoryStats& StatsAt(int row) const;
  QString Category(int index) const;
  QString F1(double v) const;
  QString ObjectCell(const ResultObject& o, int column) const;
  QString AreaShareCell(const ResultObject& o, int column) const;
  QString CategoryCell(const CategoryStats& c, int column) const;
  QString RemainderCell(int column) const;

  int scenario_ = 0;
  bool objectLayout_ = true;
  ResultSort current_, objectSort_, categorySort_;
  // What the display lists were last arranged for.
  bool arranged_ = false;
  ResultLayout arrangedLayout_ = ResultLayout::object;
  int arrangedColumn_ = -1;
  double referenceArea_ = 0;
  double scale_ = 1;
  int decimals_ = 2;
  std::vector<ResultObject> objects_, displayObjects_;
  std::vector<CategoryStats> stats_, displayStats_;
  std::vector<QString> names_;
  QString other_, total_, average_;
  // Object layout sums (perimeter, area, share, intensity) and the remainder of the shares.
  double sums_[4] = {};
  int64_t remainder_ = 0;
  int totalCount_ = 0;
};

// Column widths in pixels for a list of `clientWidth`: the stored fractions (n doubles, of the
// whole client width) applied to the width left beside the margin and the scroll bar; a stored
// value of another size, or fractions below 0.001, give equal shares; no column narrower than
// 8 x dpi / 96. Empty when no width is left.
std::vector<int> ResultColumnWidths(int clientWidth, int columns, const std::vector<uint8_t>* stored, int dpi,
                                    int scrollBar);
// The fractions to store for the widths (each of the whole client width).
std::vector<uint8_t> ResultColumnFractions(const std::vector<int>& widths, int clientWidth);

// The count region's bounds (left, bottom row, right, top row; rows counted from the bottom of an
// image `height` rows high) of a selection (rows from the top); all zero, the whole image, for
// an empty selection or one that covers the image.
std::array<int, 4> CountRegionBounds(const QRect& selection, int width, int height);

}  // namespace count
