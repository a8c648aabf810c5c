/*
 * Turns the counted objects into sorted rows, cell texts and CSV bytes for three table layouts.
 * Load filters the objects and builds per-class statistics, Arrange copies both into display lists
 * in ascending order, and Totals derives the sums and the leftover share from them. ObjectAt and
 * StatsAt apply the sort direction on reading, so cells and CSV share one row order. Cells read
 * the scale live, but the sums hold the scale of the last Totals run, so set the scale before a
 * call that ends there. Large CSV output is formatted on worker threads and handed over in order
 * on the calling thread.
 */
#include "app/count/CountResultTable.h"

#include <QIODevice>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "app/core/CsvFields.h"
#include "app/core/FixedText.h"
#include "platform/lokyra/Lokyra.h"

namespace count {

namespace {

// Indexed by the number of decimals, which is why the code clamps decimals to 0..6 before it looks
// a factor up.
constexpr int64_t kPowersOfTen[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};

QString ResultText(const char* key) { return LoText(key); }

// Both texts go into a single arg call, which fills the two places in one pass, so a percent sign
// in a translated text is not taken for a placeholder.
QString Joined(const char* measure, const char* kind) {
  return QStringLiteral("%1 (%2)").arg(ResultText(measure), ResultText(kind));
}

bool AreaBefore(const ResultObject& a, const ResultObject& b) { return a.area < b.area; }

// The CSV text of a band of rows, and the band as the writing thread waits for it.
struct CountCsvText {
  // A plain char array instead of a string: new char[n] leaves the bytes unset, so growing a
  // buffer does not first fill memory that is about to be overwritten.
  std::unique_ptr<char[]> data;
  size_t size = 0, capacity = 0;
};
// The atomic flag makes a band neither copyable nor movable, so bands live in a fixed array and
// only their text is moved out.
struct CountCsvBand {
  CountCsvText text;
  std::atomic<bool> ready{false};
};

}  // namespace

// These counts must agree with the header lists below and with the column cases of the cell
// functions; a new column has to be added in each of them.
int ResultColumnCount(ResultLayout layout) {
  switch (layout) {
    case ResultLayout::areaShare: return 3;
    case ResultLayout::object: return 7;
    case ResultLayout::category: return 10;
  }
  return 0;
}

QStringList ResultHeaders(ResultLayout layout) {
  switch (layout) {
    case ResultLayout::areaShare:
      return {ResultText("ids_cate"), ResultText("ids_sheet4"), ResultText("ids_perct")};
    case ResultLayout::object:
      return {ResultText("ids_index"),  ResultText("ids_cate"), ResultText("ids_sheet2"),
              ResultText("ids_perimeter"), ResultText("ids_sheet4"), ResultText("ids_perct"),
              ResultText("ids_meanintensity")};
    case ResultLayout::category:
      return {ResultText("ids_cate"),
              ResultText("ids_count"),
              Joined("ids_count", "ids_perct"),
              Joined("ids_intensity", "ids_mean"),
              Joined("ids_intensity", "ids_sstd"),
              Joined("ids_sheet4", "ids_mean"),
              Joined("ids_sheet4", "ids_sstd"),
              Joined("ids_sheet4", "ids_perct"),
              Joined("ids_perimeter", "ids_mean"),
              Joined("ids_perimeter", "ids_sstd")};
  }
  return {};
}

// ---- DecimalRemainder ----

int64_t DecimalRemainder::Scaled(double value, int decimals) {
  // Whole and fractional parts are scaled apart so that a large whole part does not cost the
  // fraction its digits. With one decimal 1.25 gives 1 x 10 + round(2.5) = 13, and -1.25 gives
  // -13. A rounded-up fraction carries by plain addition: 0.999 with two decimals is 0 + 100,
  // printed as 1.00.
  const int n = std::clamp(decimals, 0, 6);
  // NaN and infinities count as 0; converting them to an integer would be undefined.
  if (!std::isfinite(value)) return 0;
  // Beyond what 64 bits hold at this scale the value is pinned (shares never come near).
  const double limit = 9.0e18 / double(kPowersOfTen[n]);
  value = std::clamp(value, -limit, limit);
  const double whole = std::trunc(value);
  const double fraction = (value - whole) * double(kPowersOfTen[n]);
  return int64_t(whole) * kPowersOfTen[n] + int64_t(std::round(fraction));
}

size_t DecimalRemainder::Chars(char* out, int64_t scaled, int decimals) {
  const int n = std::clamp(decimals, 0, 6);
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose positive
  // counterpart does not fit in int64_t.
  const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
  char* p = out;
  if (negative) *p++ = '-';
  p = std::to_chars(p, p + 20, magnitude / uint64_t(kPowersOfTen[n])).ptr;
  if (n > 0) {
    *p++ = '.';
    // The digits are filled from the right over exactly n places, so leading zeros survive: -5
    // with two decimals becomes -0.05. The longest text is a sign, 20 digits, the point and 6
    // decimals, 28 bytes, within kCharsRoom. No terminator is written.
    uint64_t fraction = magnitude % uint64_t(kPowersOfTen[n]);
    for (int i = n - 1; i >= 0; --i, fraction /= 10) p[i] = char('0' + fraction % 10);
    p += n;
  }
  return size_t(p - out);
}

QString DecimalRemainder::Text(int64_t scaled, int decimals) {
  char text[kCharsRoom];
  return QString::fromLatin1(text, qsizetype(Chars(text, scaled, decimals)));
}

void DecimalRemainder::Init(double value, int decimals) {
  decimals_ = std::clamp(decimals, 0, 6);
  rest_ = Scaled(value, decimals_);
}

// Subtracts the rounded share, not the exact one, so the printed shares and the printed rest add
// up to the initial value. After Init(100, 2), three shares of 33.333 each take 3333 from 10000
// and leave 1, which prints as 0.01. The rest goes negative when the shares exceed the start
// value.
QString DecimalRemainder::TakeShare(double value) {
  const int64_t share = Scaled(value, decimals_);
  rest_ -= share;
  return Text(share, decimals_);
}

double SumObjectAreas(const ResultObject* begin, const ResultObject* end, double start) {
  for (; begin != end; ++begin) start += begin->area;
  return start;
}

// Gives one width per column. With a client width of 400, a scroll bar of 16 and 96 dpi, 400 - 16
// - 16 = 368 pixels are left, and a fraction of 0.25 becomes 92. Rounding and the minimum width
// are applied to each column alone, so the widths need not sum to the available width.
std::vector<int> ResultColumnWidths(int clientWidth, int columns, const std::vector<uint8_t>* stored, int dpi,
                                    int scrollBar) {
  const int available = clientWidth - 16 * dpi / 96 - scrollBar;
  if (available <= 0 || columns <= 0) return {};
  std::vector<double> fractions(size_t(columns), 1.0 / columns);
  // The size check above ensures that the stored bytes hold exactly one double per column; memcpy
  // reads them without any demand on their alignment.
  if (stored && stored->size() == size_t(columns) * sizeof(double))
    std::memcpy(fractions.data(), stored->data(), stored->size());
  std::vector<int> widths;
  for (double f : fractions) {
    // The negated comparison also catches NaN, which would pass a plain f < 0.001 test; isfinite
    // then rules out infinity.
    if (!(f >= 0.001) || !std::isfinite(f)) f = 1.0 / columns;
    widths.push_back(std::max(int(std::lround(available * std::min(f, 1.0))), 8 * dpi / 96));
  }
  return widths;
}

// Writes the doubles as raw bytes in the machine's own layout, the form ResultColumnWidths copies
// back. A client width of 0 or less stores zeros, which that function replaces with equal shares.
std::vector<uint8_t> ResultColumnFractions(const std::vector<int>& widths, int clientWidth) {
  std::vector<uint8_t> bytes(widths.size() * sizeof(double));
  for (size_t i = 0; i < widths.size(); ++i) {
    const double f = clientWidth > 0 ? double(widths[i]) / clientWidth : 0;
    std::memcpy(bytes.data() + i * sizeof(double), &f, sizeof f);
  }
  return bytes;
}

// Flips the rows from top-based to bottom-based. A selection at (10, 20), 30 wide and 40 high, in
// an image 200 high ends at row 60 from the top and gives {10, 140, 40, 180}.
std::array<int, 4> CountRegionBounds(const QRect& selection, int width, int height) {
  if (selection.isEmpty() || (selection.width() >= width && selection.height() >= height)) return {0, 0, 0, 0};
  const int left = selection.x(), top = selection.y();
  // Both edges are exclusive. They are built from width and height because QRect::right() and
  // bottom() name the last pixel inside, one less.
  const int right = left + selection.width(), bottom = top + selection.height();
  return {left, height - bottom, right, height - top};
}


// ---- CountResultTable ----

ResultLayout CountResultTable::Layout() const {
  if (scenario_ == 2) return ResultLayout::areaShare;
  return objectLayout_ ? ResultLayout::object : ResultLayout::category;
}

// The leftover share is a sum of values rounded at the current precision, so changing the decimals
// means computing it again. The row order is not affected.
void CountResultTable::SetDecimals(int decimals) {
  decimals_ = std::clamp(decimals, 0, 6);
  Totals();
}

void CountResultTable::SetLabels(QString other, QString total, QString average) {
  other_ = std::move(other), total_ = std::move(total), average_ = std::move(average);
}

// Works in passes because the deviations need finished means: the mean fields first collect sums,
// are then divided by the count, and only then are the squared differences added up. Classes
// without objects keep zeros and are skipped in each division.
void CountResultTable::Load(std::vector<ResultObject> objects, double referenceArea, int classCount) {
  referenceArea_ = referenceArea;
  // A negative count would turn into a huge size in the assign below.
  classCount = std::max(classCount, 0);
  // Objects of a class the list does not have cannot be shown or counted.
  objects.erase(std::remove_if(objects.begin(), objects.end(),
                               [classCount](const ResultObject& o) { return o.classIndex < 0 || o.classIndex >= classCount; }),
                objects.end());
  objects_ = std::move(objects);
  stats_.assign(size_t(classCount), CategoryStats{});
  // stats_ stays in class order so that classIndex can serve as its index; sorting is done on the
  // copy in displayStats_.
  for (int i = 0; i < classCount; ++i) stats_[size_t(i)].category = i;
  for (const ResultObject& o : objects_) {
    CategoryStats& c = stats_[size_t(o.classIndex)];
    ++c.count;
    c.perimeterMean += o.perimeter, c.intensityMean += o.intensity, c.areaMean += o.area;
  }
  for (CategoryStats& c : stats_)
    if (c.count) c.perimeterMean /= c.count, c.intensityMean /= c.count, c.areaMean /= c.count;
  for (const ResultObject& o : objects_) {
    CategoryStats& c = stats_[size_t(o.classIndex)];
    c.perimeterDeviation += (c.perimeterMean - o.perimeter) * (c.perimeterMean - o.perimeter);
    c.intensityDeviation += (c.intensityMean - o.intensity) * (c.intensityMean - o.intensity);
    c.areaDeviation += (c.areaMean - o.area) * (c.areaMean - o.area);
  }
  for (CategoryStats& c : stats_)
    if (c.count) {
      // This divides by the count, not by count - 1: areas 2 and 4 have mean 3 and squared
      // differences 1 + 1, so the deviation is sqrt(2 / 2) = 1. A single object gives 0.
      c.perimeterDeviation = std::sqrt(c.perimeterDeviation / c.count);
      c.intensityDeviation = std::sqrt(c.intensityDeviation / c.count);
      c.areaDeviation = std::sqrt(c.areaDeviation / c.count);
    }
  Arrange();
}

void CountResultTable::Clear() {
  // Makes the next Sort arrange the lists again even when its column is the one used last.
  arranged_ = false;
  objects_.clear();
  displayObjects_.clear();
  Totals();
}

// Remembers the sort for the current object flag even while scenario 2 shows the area shares.
// Toggling the direction on an arranged column costs no sorting, as only ascending changes.
void CountResultTable::Sort(int column, bool ascending) {
  current_ = {column, ascending};
  (objectLayout_ ? objectSort_ : categorySort_) = current_;
  // The direction is applied when rows are read: the same column over the same rows and layout
  // needs no second sort (a load already sorted by the remembered column).
  if (arranged_ && arrangedLayout_ == Layout() && arrangedColumn_ == column) return;
  Arrange();
}

// The current direction and the category layout's stored sort are left alone. With no column the
// rows keep their load order, read forwards or backwards by the current direction.
void CountResultTable::ResetForScenario() {
  current_.column = -1;
  objectSort_ = {-1, false};
  Arrange();
}

// Sorts fresh copies in ascending order, never objects_ or stats_, so returning to an unsorted
// column restores the load order. std::sort is not stable: rows with equal keys may come out in
// any order.
void CountResultTable::Arrange() {
  const int column = current_.column;
  switch (Layout()) {
    case ResultLayout::areaShare:
      displayObjects_ = objects_;
      // Each column but the first sorts by area, since the share is the area divided by a
      // constant.
      if (column > 0) std::sort(displayObjects_.begin(), displayObjects_.end(), AreaBefore);
      break;
    case ResultLayout::object:
      displayObjects_ = objects_;
      // Columns 0 and 1, the number and the class, leave the objects in load order.
      if (column > 1) {
        auto less = [column](const ResultObject& a, const ResultObject& b) {
          switch (column) {
            // Positions are ordered by x, with y deciding between equal x values.
            case 2: return a.x < b.x || (a.x == b.x && a.y < b.y);
            case 3: return a.perimeter < b.perimeter;
            case 4:
            case 5: return a.area < b.area;
            case 6: return a.intensity < b.intensity;
            default: return a.number < b.number;
          }
        };
        std::sort(displayObjects_.begin(), displayObjects_.end(), less);
      }
      break;
    case ResultLayout::category:
      displayStats_ = stats_;
      if (column > 0) {
        auto key = [column](const CategoryStats& c) {
          switch (column) {
            case 3: return c.intensityMean;
            case 4: return c.intensityDeviation;
            case 5: return c.areaMean;
            case 6: return c.areaDeviation;
            // Count times mean is the class's total area, which orders the rows like the printed
            // share without needing a reference area.
            case 7: return c.count * c.areaMean;
            case 8: return c.perimeterMean;
            case 9: return c.perimeterDeviation;
            default: return double(c.count);
          }
        };
        std::sort(displayStats_.begin(), displayStats_.end(),
                  [&key](const CategoryStats& a, const CategoryStats& b) { return key(a) < key(b); });
      }
      break;
  }
  // The list that the layout does not show is refreshed too: Totals sums displayObjects_ in every
  // layout, and ResultCount reads displayStats_ whenever the object flag is off.
  if (Layout() != ResultLayout::category) displayStats_ = stats_;
  else displayObjects_ = objects_;
  Totals();
  arranged_ = true;
  arrangedLayout_ = Layout();
  arrangedColumn_ = column;
}

// Has to run after displayObjects_ is filled. The scale is applied once to lengths and twice to
// areas, and is baked into the sums.
void CountResultTable::Totals() {
  std::fill(std::begin(sums_), std::end(sums_), 0.0);
  remainder_ = DecimalRemainder::Scaled(100, decimals_);
  totalCount_ = 0;
  for (const CategoryStats& c : stats_) totalCount_ += c.count;
  for (const ResultObject& o : displayObjects_) {
    sums_[0] += o.perimeter * scale_;
    sums_[1] += o.area * scale_ * scale_;
    if (referenceArea_ > 0) sums_[2] += o.area * 100 / referenceArea_;
    sums_[3] += o.intensity;
    // Each share is rounded as its cell prints it before it is subtracted, so the area share
    // column adds up to exactly 100 at the shown precision.
    if (referenceArea_ > 0) remainder_ -= DecimalRemainder::Scaled(o.area * 100 / referenceArea_, decimals_);
  }
}

int CountResultTable::ResultCount() const {
  return objectLayout_ ? int(objects_.size()) : int(displayStats_.size());
}

// The remainder row appears as soon as there is one object, the total and average rows only from
// two on. The category layout lists classes without objects as well, but shows nothing when there
// are no objects at all.
int CountResultTable::RowCount() const {
  const int n = int(displayObjects_.size());
  switch (Layout()) {
    case ResultLayout::areaShare: return n > 0 ? n + 1 : 0;
    case ResultLayout::object: return n > 1 ? n + 2 : n;
    case ResultLayout::category: return objects_.empty() ? 0 : int(displayStats_.size());
  }
  return 0;
}

// The row must be below the number of objects; summary rows have to be handled before this call.
// With 5 objects in descending order, row 0 reads index 4.
const ResultObject& CountResultTable::ObjectAt(int row) const {
  const size_t n = displayObjects_.size();
  return displayObjects_[current_.ascending ? size_t(row) : n - 1 - size_t(row)];
}

const CategoryStats& CountResultTable::StatsAt(int row) const {
  const size_t n = displayStats_.size();
  return displayStats_[current_.ascending ? size_t(row) : n - 1 - size_t(row)];
}

QString CountResultTable::Category(int index) const {
  return index >= 0 && size_t(index) < names_.size() ? names_[size_t(index)] : QString();
}

QString CountResultTable::F1(double v) const { return QString::number(v, 'f', decimals_); }

QString CountResultTable::AreaShareCell(const ResultObject& o, int column) const {
  switch (column) {
    case 0: return Category(o.classIndex);
    case 1: return F1(o.area * scale_ * scale_);
    case 2:
      // Uses the same rounding as Totals. F1 formats the double directly and could differ in the
      // last digit, and the column would then no longer add up to 100.
      return referenceArea_ > 0 ? DecimalRemainder::Text(DecimalRemainder::Scaled(o.area * 100 / referenceArea_, decimals_), decimals_)
                                : QString();
  }
  return {};
}

QString CountResultTable::RemainderCell(int column) const {
  switch (column) {
    case 0: return other_;
    case 1: {
      const double sum = SumObjectAreas(displayObjects_.data(), displayObjects_.data() + displayObjects_.size(), 0);
      // Overlapping objects can cover more than the reference area; capping the sum at that area
      // keeps the remaining area from going below zero.
      const double used = sum >= 0 ? std::min(referenceArea_, sum) : 0;
      return F1((referenceArea_ - used) * scale_ * scale_);
    }
    case 2: return referenceArea_ > 0 ? DecimalRemainder::Text(remainder_, decimals_) : QString();
  }
  return {};
}

// The share is empty without a reference area, which also avoids a division by zero.
QString CountResultTable::ObjectCell(const ResultObject& o, int column) const {
  switch (column) {
    case 0: return QString::number(o.number);
    case 1: return Category(o.classIndex);
    case 2: return QStringLiteral("(%1, %2)").arg(F1(double(o.x) * scale_), F1(double(o.y) * scale_));
    case 3: return F1(o.perimeter * scale_);
    case 4: return F1(o.area * scale_ * scale_);
    case 5: return referenceArea_ > 0 ? F1(o.area * 100 / referenceArea_) : QString();
    case 6: return F1(o.intensity);
  }
  return {};
}

QString CountResultTable::CategoryCell(const CategoryStats& c, int column) const {
  if (column == 0) return Category(c.category);
  if (column == 1) return QString::number(c.count);
  if (column == 2) return totalCount_ > 0 ? F1(double(c.count) * 100 / totalCount_) : QString();
  // A class without objects still shows its name, count and count share; its means and deviations
  // stay blank instead of reading 0.
  if (c.count < 1) return {};
  switch (column) {
    case 3: return F1(c.intensityMean);
    case 4: return F1(c.intensityDeviation);
    case 5: return F1(c.areaMean * scale_ * scale_);
    case 6: return F1(c.areaDeviation * scale_ * scale_);
    case 7: return referenceArea_ > 0 ? F1(c.count * c.areaMean * 100 / referenceArea_) : QString();
    case 8: return F1(c.perimeterMean * scale_);
    case 9: return F1(c.perimeterDeviation * scale_);
  }
  return {};
}

// Rows past the objects are computed here: row n is the total, row n + 1 the average. Both use the
// stored sums, which already carry the scale, with a divisor of 1 or n.
QString CountResultTable::Cell(int row, int column) const {
  if (row < 0 || row >= RowCount()) return {};
  const int n = int(displayObjects_.size());
  switch (Layout()) {
    case ResultLayout::areaShare: return row < n ? AreaShareCell(ObjectAt(row), column) : RemainderCell(column);
    case ResultLayout::object: {
      if (row < n) return ObjectCell(ObjectAt(row), column);
      const bool total = row == n;
      if (column == 0) return total ? total_ : average_;
      const double divisor = total ? 1 : n;
      switch (column) {
        case 3: return F1(sums_[0] / divisor);
        case 4: return F1(sums_[1] / divisor);
        case 5: return referenceArea_ > 0 ? F1(sums_[2] / divisor) : QString();
        case 6: return F1(sums_[3] / divisor);
      }
      return {};
    }
    case ResultLayout::category: return CategoryCell(StatsAt(row), column);
  }
  return {};
}

int CountResultTable::ItemData(int row) const {
  const int n = int(displayObjects_.size());
  if (row < 0 || row >= RowCount() || Layout() == ResultLayout::category) return 0;
  if (row < n) return ObjectAt(row).number;
  if (Layout() == ResultLayout::areaShare) return n + 1;
  return row == n ? -1 : -2;
}

// The object layout leaves out the share field altogether when there is no reference area, giving
// 5 fields instead of 6, while the area share layout keeps an empty third field. EmitCsv builds
// the same rows by another route, so a change here must be made there as well.
std::vector<QStringList> CountResultTable::ExportRows() const {
  std::vector<QStringList> rows;
  const int n = int(displayObjects_.size());
  switch (Layout()) {
    case ResultLayout::areaShare:
      for (int r = 0; r < n; ++r) rows.push_back({Cell(r, 0), Cell(r, 1), Cell(r, 2)});
      if (n > 0) rows.push_back({RemainderCell(0), RemainderCell(1), RemainderCell(2)});
      break;
    case ResultLayout::object:
      for (int r = 0; r < n; ++r) {
        QStringList row{Cell(r, 1), Cell(r, 2), Cell(r, 3), Cell(r, 4)};
        if (referenceArea_ > 0) row << Cell(r, 5);
        row << Cell(r, 6);
        rows.push_back(row);
      }
      break;
    case ResultLayout::category:
      for (int r = 0; r < int(displayStats_.size()); ++r) {
        QStringList row;
        for (int c = 0; c < 10; ++c) row << CategoryCell(StatsAt(r), c);
        rows.push_back(row);
      }
      break;
  }
  return rows;
}

// Defined in this source file because its only callers, Csv and WriteCsv, are below. The sink is
// called on the calling thread alone and needs no locking.
template <class Sink>
bool CountResultTable::EmitCsv(bool bom, Sink& sink) const {
  const ResultLayout layout = Layout();
  if (layout == ResultLayout::category) {
    // A row per category: few rows, built from the cells.
    QByteArray out;
    if (bom) out += "\xEF\xBB\xBF";
    bool first = true;
    for (const QStringList& row : ExportRows()) {
      if (!first) out += "\r\n";
      first = false;
      for (int i = 0; i < row.size(); ++i) {
        if (i) out += ',';
        out += CsvQuote(row[i].toUtf8());
      }
    }
    // With nothing to write, the sink is not called and the result is still a success.
    return out.isEmpty() || sink(out.constData(), size_t(out.size()));
  }
  // Many rows: bands of rows are made side by side on the library's worker threads, each into a
  // buffer of its own, and go out in row order from this thread only, whenever the next band is
  // ready (also between the bands this thread makes itself). The numbers have the same digits as
  // the list's cells but no text object each.
  std::vector<std::string> names;
  size_t longestName = 0;
  // Names are quoted once up front; the workers then only read them and copy the bytes.
  for (const QString& name : names_) {
    const QByteArray quoted = CsvQuote(name.toUtf8());
    names.emplace_back(quoted.constData(), size_t(quoted.size()));
    longestName = std::max(longestName, names.back().size());
  }
  const int n = int(displayObjects_.size());
  const bool shares = referenceArea_ > 0;
  // rowRoom is the upper limit reserved before each row, so the writes within a row need no
  // checks. rowGuess is a typical size, used for choosing the band length and the first buffer
  // size. A field added to a row must be covered by rowRoom.
  const size_t rowRoom = longestName + 6 * FixedTextRoom(decimals_) + DecimalRemainder::kCharsRoom + 32;
  const size_t rowGuess = longestName + 6 * (size_t(decimals_) + 12) + 16;
  // Bands of about half a MiB: fewer, larger writes cost the file system less, and the first
  // band is still ready soon.
  const int bandRows = int(std::clamp<size_t>((size_t(1) << 19) / rowGuess, 256, 8192));
  constexpr int kBatchBands = 32;
  // At least one band even without rows, so that the byte-order mark is still written for an empty
  // list.
  const int bands = std::max(1, (n + bandRows - 1) / bandRows);

  // Rows [begin, end) into text (grown as needed, reused between bands); false without memory.
  auto makeRows = [&](int begin, int end, CountCsvText& text) {
    char* p = text.data.get();
    auto room = [&](size_t need) {
      const size_t used = size_t(p - text.data.get());
      if (text.capacity - used >= need) return true;
      // At least doubles the buffer, and aims for the whole band at once, so a band rarely has to
      // grow again.
      const size_t capacity = std::max(2 * text.capacity, used + std::max(need, size_t(end - begin) * rowGuess));
      std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
      if (!grown) return false;
      if (used) std::memcpy(grown.get(), text.data.get(), used);
      text.data = std::move(grown), text.capacity = capacity;
      // p pointed into the old buffer and must be moved to the same offset in the new one.
      p = text.data.get() + used;
      return true;
    };
    auto put = [&p](const char* bytes, size_t size) {
      std::memcpy(p, bytes, size);
      p += size;
    };
    auto fixed = [&p, this](double v) { p += FixedChars(p, v, decimals_); };
    if (begin == 0 && bom) {
      if (!room(3)) return false;
      put("\xEF\xBB\xBF", 3);
    }
    for (int r = begin; r < end; ++r) {
      if (!room(rowRoom)) return false;
      const ResultObject& o = ObjectAt(r);
      // The break goes before each row but the very first of the export, judged by r and not by
      // begin, so bands join without a missing or doubled break.
      if (r) put("\r\n", 2);
      if (o.classIndex >= 0 && size_t(o.classIndex) < names.size()) {
        const std::string& name = names[size_t(o.classIndex)];
        put(name.data(), name.size());
      }
      *p++ = ',';
      if (layout == ResultLayout::areaShare) {
        fixed(o.area * scale_ * scale_);
        *p++ = ',';
        if (shares)
          p += DecimalRemainder::Chars(p, DecimalRemainder::Scaled(o.area * 100 / referenceArea_, decimals_), decimals_);
        continue;
      }
      // The position holds a comma of its own, so the field is put in quotes.
      put("\"(", 2);
      fixed(double(o.x) * scale_);
      put(", ", 2);
      fixed(double(o.y) * scale_);
      put(")\",", 3);
      fixed(o.perimeter * scale_);
      *p++ = ',';
      fixed(o.area * scale_ * scale_);
      *p++ = ',';
      if (shares) {
        fixed(o.area * 100 / referenceArea_);
        *p++ = ',';
      }
      fixed(o.intensity);
    }
    text.size = size_t(p - text.data.get());
    return true;
  };

  // Set by a failed write (nothing is written after it) or a band without memory.
  std::atomic<bool> failed{false};
  std::mutex spareMutex;
  std::vector<CountCsvText> spare;
  const std::thread::id caller = std::this_thread::get_id();
  // Working in batches limits the finished text waiting in memory to 32 bands, however long the
  // list is.
  for (int first = 0; first < bands && !failed.load(); first += kBatchBands) {
    const int count = std::min(kBatchBands, bands - first);
    const std::unique_ptr<CountCsvBand[]> pieces(new CountCsvBand[size_t(count)]);
    int written = 0;
    // Only ever on the calling thread: the ready bands in order onto the sink.
    auto flush = [&] {
      // Stops at the first band that is not ready instead of waiting for it, which keeps the rows
      // in order. The acquire pairs with the release store in band, so the text is complete when
      // the flag is seen.
      while (written < count && pieces[size_t(written)].ready.load(std::memory_order_acquire)) {
        CountCsvText& text = pieces[size_t(written++)].text;
        if (!failed.load() && text.size && !sink(text.data.get(), text.size)) failed.store(true);
        text.size = 0;
        const std::lock_guard<std::mutex> lock(spareMutex);
        // Written buffers go back to the pool with their capacity, so later bands mostly need no
        // new memory. The lock is needed because workers take buffers from the pool at the same
        // time.
        spare.push_back(std::move(text));
      }
    };
    auto band = [&](int b) {
      CountCsvBand& piece = pieces[size_t(b)];
      if (!failed.load(std::memory_order_relaxed)) {
        {
          const std::lock_guard<std::mutex> lock(spareMutex);
          if (!spare.empty()) piece.text = std::move(spare.back()), spare.pop_back();
        }
        const int begin = (first + b) * bandRows;
        if (!makeRows(begin, std::min(n, begin + bandRows), piece.text)) failed.store(true);
      }
      // Set even when the band failed or was skipped; otherwise flush would stop at it for good.
      // The failed flag keeps its text from being written.
      piece.ready.store(true, std::memory_order_release);
    };
    cv::parallel_for_(
        cv::Range(0, count),
        [&](const cv::Range& range) {
          for (int b = range.start; b < range.end; ++b) {
            band(b);
            // Writes between its own bands, so finished text goes out while the workers are still
            // busy.
            if (std::this_thread::get_id() == caller) flush();
          }
        },
        count);
    // All bands of the batch are finished once parallel_for_ returns; this writes those that
    // became ready after the calling thread's last flush.
    flush();
  }
  if (failed.load()) return false;
  // The remainder row follows at least one object row, so it starts with the line break and is
  // left out of an empty list.
  if (layout == ResultLayout::areaShare && n > 0) {
    QByteArray last = "\r\n";
    for (int c = 0; c < 3; ++c) {
      if (c) last += ',';
      last += CsvQuote(RemainderCell(c).toUtf8());
    }
    return sink(last.constData(), size_t(last.size()));
  }
  return true;
}

QByteArray CountResultTable::Csv(bool bom) const {
  QByteArray out;
  auto append = [&out](const char* data, size_t size) {
    out.append(data, qsizetype(size));
    return true;
  };
  EmitCsv(bom, append);
  return out;
}

bool CountResultTable::WriteCsv(QIODevice& device, bool bom) const {
  // A short write counts as a failure, which stops the output.
  auto write = [&device](const char* data, size_t size) { return device.write(data, qint64(size)) == qint64(size); };
  return EmitCsv(bom, write);
}

}  // namespace count
