/*
 * Shows the count results of the active document as a sortable list beside a toolbar, and exports
 * them as CSV or as a workbook. Results flow from the document's count run through LoadResult into
 * table_, and ResultModel hands the cells to the view on request. The model keeps its own headers
 * and row count, so a change to the table shows only after FillList or BuildColumns resets it. The
 * flags filling_ and applyingWidths_ keep the pane's own changes from being taken for the user's.
 * Column shares must be saved before a reset brings in other columns, because they are stored by
 * column count.
 */
#include "app/count/CountResultPane.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QAction>
#include <QIcon>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSaveFile>
#include <QTableView>
#include <QToolBar>

#include <algorithm>
#include <cmath>
#include <optional>

#include <QStyle>

#include "app/core/CommandIds.h"
#include "app/core/CountWindows.h"
#include "app/core/Dpi.h"
#include "app/widgets/FileDialogs.h"
#include "app/core/ImageDocument.h"
#include "app/core/LengthUnits.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/Profile.h"
#include "app/core/SpreadsheetLauncher.h"
#include "app/count/CountGlobalDlg.h"
#include "app/count/CountViewExtension.h"
#include "app/count/CountWindowsImpl.h"
#include "app/count/SegmentationEngine.h"
#include "app/core/PackedDib.h"
#include "platform/florix/DibBlock.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/office/Workbook.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"

namespace count {

namespace {

// The counted image as a picture (24-bit, or the top 8 significant bits of each deep-colour
// sample); null for others.
QImage CountPictureOf(const PackedDib* image) {
  // The image must not be null. The height may be negative in a DIB, so its absolute value is used
  // for the picture.
  const int w = image->biWidth, h = std::abs(image->biHeight), bits = image->biBitCount;
  const bool deep = florix::IsDeepColourBits(unsigned(bits));
  if (w <= 0 || h <= 0 || (bits != 24 && !deep)) return {};
  QImage picture(w, h, QImage::Format_RGB888);
  if (picture.isNull()) return {};
  // A pixel holds three samples, so bits / 3 is the depth of one. At 36 bits that is 12, the shift
  // is 4, and a sample of 4095 becomes 255.
  const int shift = deep ? bits / 3 - 8 : 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = florix::DibRow(image, y);
    uint8_t* out = picture.scanLine(y);
    for (int x = 0; x < w; ++x) {
      // Stored blue, green, red.
      for (int c = 0; c < 3; ++c) {
        // A deep sample takes two bytes, low byte first, hence 6 bytes a pixel. The cap at 255
        // below catches samples with bits set above their significant ones, which would otherwise
        // wrap in the cast.
        const int v = deep ? (row[6 * x + 2 * c] | row[6 * x + 2 * c + 1] << 8) >> shift : row[3 * x + c];
        out[3 * x + 2 - c] = uint8_t(std::min(v, 255));
      }
    }
  }
  return picture;
}

// The list's receiver of the refill message (the measurement decimals changed).
class ResultListView : public QTableView, public ui::MessageTarget {
 public:
  ResultListView(CCountResultPane& pane, QWidget* parent) : QTableView(parent) {
    // The list is refilled as a whole because FillList fetches the new decimals through ApplyTexts
    // before it resets the model.
    OnMessage(msg::kRefillMeasureLists, [&pane](ui::MessageEvent&) {
      pane.FillList();
      return LRESULT(0);
    });
  }

 protected:
  // Registered messages are tried first; what they do not handle goes on to the normal table view
  // handling.
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QTableView::event(e); }
};

}  // namespace

// The table's rows as a model: cells are made when the view asks for them.
class ResultModel : public QAbstractTableModel {
 public:
  explicit ResultModel(const CountResultTable& table) : table_(table) {}
  // A table model has no child rows, so a valid parent gives 0. The count is the one taken at the
  // last Reset, not the table's present one.
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(headers_.size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole) return table_.Cell(index.row(), index.column());
    if (role == Qt::UserRole) return table_.ItemData(index.row());
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < headers_.size()) return headers_[section];
    return {};
  }
  // Headers and row count are taken together between begin and end, so the view never sees the
  // columns of one layout with the rows of another. Without rows the headers still show.
  void Reset(bool withRows) {
    beginResetModel();
    headers_ = ResultHeaders(table_.Layout());
    rows_ = withRows ? table_.RowCount() : 0;
    endResetModel();
  }

 private:
  const CountResultTable& table_;
  QStringList headers_;
  int rows_ = 0;
};

CCountResultPane::CCountResultPane(CountWindowsImpl& windows, QWidget* parent)
    : QWidget(parent), windows_(windows), model_(new ResultModel(table_)) {
  setObjectName(QStringLiteral("pane_%1_body").arg(cmd::kCountResultPane));
  model_->setParent(this);
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName(QStringLiteral("2"));
  toolbar_->setOrientation(Qt::Vertical);
  toolbar_->setIconSize(QSize(16, 16));
  // The tip is a text key that serves as both the action's text and its tooltip; the id also names
  // the icon file and is what UpdateActions later finds the action by.
  const struct {
    uint32_t id;
    const char* tip;
    bool checkable;
    bool separatorBefore;
  } buttons[] = {{cmd::kAutoCount, "ids_auto", false, false},
                 {cmd::kObjectSplit, "ids_objsplit", true, true},
                 {cmd::kCountRegion, "ids_roi", true, false},
                 {cmd::kCountObjectLayout, "ids_object", true, true},
                 {cmd::kCountCategoryLayout, "ids_cate", true, false},
                 {cmd::kCountExportSheet, "ids_exportexcel", false, true},
                 {cmd::kCountExportCsv, "ids_exportcsv", false, false},
                 {cmd::kCountSettings, "ids_settings", false, true}};
  for (const auto& b : buttons) {
    if (b.separatorBefore) toolbar_->addSeparator();
    QAction* a = toolbar_->addAction(QIcon(QStringLiteral(":/count/340/%1.svg").arg(b.id)), LoText(b.tip));
    a->setObjectName(QString::number(b.id));
    a->setData(b.id);
    a->setToolTip(LoText(b.tip));
    a->setCheckable(b.checkable);
    // The id is captured by value because the button table is local to the constructor and gone by
    // the time of a click.
    connect(a, &QAction::triggered, this, [this, id = b.id] {
      switch (id) {
        case cmd::kAutoCount:
          // As the view's own command: its live-view and can-count checks first.
          if (document_)
            if (auto* views = CountViewsOf(windows_.Registry())) views->AutoCount(*document_);
          break;
        case cmd::kObjectSplit:
          if (document_ && document_->Image() && document_->Count())
            if (auto* views = CountViewsOf(windows_.Registry()))
              views->SetObjectSplit(*document_, !views->ObjectSplitOn(*document_));
          break;
        case cmd::kCountRegion:
          if (document_) {
            // Only the flag is flipped here; ApplyCountRegion then acts on the new state.
            windows_.StateOf(*document_).roi = !windows_.StateOf(*document_).roi;
            windows_.ApplyCountRegion(*document_);
          }
          break;
        case cmd::kCountObjectLayout: SwitchLayout(true); break;
        case cmd::kCountCategoryLayout: SwitchLayout(false); break;
        case cmd::kCountExportSheet: ExportSpreadsheet(); break;
        case cmd::kCountExportCsv: ExportCsv(); break;
        case cmd::kCountSettings: OnGlobalSettings(); break;
      }
      // A click has already toggled a checkable action. This sets the mark from the real state
      // again, so a command that did nothing, such as choosing the layout already shown, does not
      // leave a wrong mark.
      UpdateActions();
    });
  }
  list_ = new ResultListView(*this, this);
  list_->setObjectName(QStringLiteral("1"));
  list_->setModel(model_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setShowGrid(true);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setSectionsClickable(true);
  list_->horizontalHeader()->setHighlightSections(false);
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { OnHeaderClicked(c); });
  // A divider dragged by the user: the shares are stored.
  connect(list_->horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
    // Widths set by the pane itself raise the same signal; without the guard they would be written
    // back as if the user had dragged them.
    if (!applyingWidths_ && !filling_) SaveColumnWidths();
  });
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // Only rows of the object layout stand for single objects, so a selection in another layout is
    // not passed to the view.
    if (!document_ || !table_.ObjectLayout() || filling_) return;
    if (auto* views = CountViewsOf(windows_.Registry())) views->ShowSelectedObjects(*document_);
  });
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  layout->addWidget(toolbar_);
  layout->addWidget(list_, 1);

  Profile* profile = windows_.ProfileOf();
  // The object layout is the default, both without a profile and without a stored value.
  table_.SetObjectLayout(!profile || profile->GetInt("CountResult", "Object", 1) != 0);
  table_.SetLabels(LoText("ids_oth"), LoText("ids_total"), LoText("ids_avg"));
  table_.SetScenario(Scenario());
  BuildColumns();
  UpdateActions();
}

CCountResultPane::~CCountResultPane() = default;

// The scenario is the first of the engine's global settings, and 0 when no engine is registered.
int CCountResultPane::Scenario() const {
  auto* engine = windows_.Registry().Service<core::CountEngine>();
  return engine ? engine->GlobalSettings()[0] : 0;
}

// The same document again is ignored, so new results of the active document have to come in
// through LoadResult. With no document the table is emptied and the list keeps its headers alone.
void CCountResultPane::SetActiveDocument(core::ImageDocument* document) {
  if (document == document_) return;
  document_ = document;
  if (document_) {
    LoadResult();
  } else {
    table_.Clear();
    FillList();
  }
  UpdateActions();
}

// Has to be called while the document still exists, since the pane holds a plain pointer to it.
// Other documents are ignored.
void CCountResultPane::Release(core::ImageDocument& document) {
  if (&document == document_) SetActiveDocument(nullptr);
}

void CCountResultPane::ApplyTexts() {
  // Sizes in the current length unit of the measurements at their decimals.
  double s = 1;
  const double ratio = currentLengthUnit >= 0 && currentLengthUnit < kLengthUnitCount
                           ? lengthUnits[currentLengthUnit].ratio
                           : -1;
  const double calibration = document_ ? document_->Calibration() : 0;
  // The scale stays 1 unless both the unit's ratio and the calibration are positive, which also
  // rules out a division by zero. A ratio of 2 with a calibration of 4 gives 0.5.
  if (ratio > 0 && calibration > 0) s = ratio / calibration;
  table_.SetScale(s);
  table_.SetDecimals(MeasureDecimals(windows_.Registry()));
  std::vector<QString> names;
  if (document_)
    if (const CountViewState* state = windows_.FindState(*document_))
      for (const CountClass& c : state->classes) names.push_back(QString::fromStdU16String(c.category));
  // Without a document or a count state the list is empty, which clears the names of the previous
  // document.
  table_.SetCategories(std::move(names));
  table_.SetScenario(Scenario());
}

// Copies the run's records into the table. A document without a run loads an empty list, so the
// results of the document shown before do not remain.
void CCountResultPane::LoadResult() {
  if (!document_) return;
  std::vector<ResultObject> objects;
  double reference = 0;
  int classes = 0;
  if (const CountViewState* state = windows_.FindState(*document_)) classes = int(state->classes.size());
  if (core::CountRun* run = document_->Count()) {
    const int height = document_->Image() ? int(document_->Image()->biHeight) : 0;
    reference = run->ReferenceArea();
    for (const core::CountResultRecord& r : run->Results()) {
      ResultObject o;
      o.number = r.id, o.classIndex = r.classIndex;
      // The run's label positions count rows from the bottom; the list shows them from the top.
      o.x = r.x, o.y = float(height - 1) - r.y;
      o.area = r.area, o.perimeter = r.measure, o.intensity = r.intensity;
      objects.push_back(o);
    }
  }
  ApplyTexts();
  table_.Load(std::move(objects), reference, classes);
  FillList();
}

// Shows the table as it stands without reading the run again, which is enough after a sort or a
// change of decimals. LoadResult is needed when the results themselves changed.
void CCountResultPane::FillList() {
  ApplyTexts();
  // While this is set, selection and width signals raised by the reset are ignored. The reset also
  // drops the selection, so the view is told once at the end, when the new rows are in place.
  filling_ = true;
  ResetModel();
  filling_ = false;
  UpdateActions();
  if (document_ && table_.ObjectLayout())
    if (auto* views = CountViewsOf(windows_.Registry())) views->ShowSelectedObjects(*document_);
}

std::vector<int> CCountResultPane::SelectedObjects() const {
  std::vector<int> items;
  QModelIndexList rows = list_->selectionModel()->selectedRows();
  // Highest row first, because selectedRows() promises no order. What is returned is the table's
  // item data for these rows, not the row numbers, which change with the sort.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() > b.row(); });
  for (const QModelIndex& i : rows) items.push_back(table_.ItemData(i.row()));
  return items;
}

void CCountResultPane::BuildColumns() {
  table_.SetScenario(Scenario());
  ResetModel();
}

void CCountResultPane::ResetModel() {
  // A reset gives the header default sizes: the stored shares apply again.
  applyingWidths_ = true;
  model_->Reset(document_ != nullptr);
  applyingWidths_ = false;
  // Forced, because the list's width has not changed and an unforced call would return at once.
  // Before the first successful load there is nothing to restore.
  if (widthsLoaded_) LoadColumnWidths(true);
}

void CCountResultPane::LoadColumnWidths(bool force) {
  const int width = list_->width();
  // Shares need to be applied again only when the width to divide has changed.
  if (!force && width == lastClientWidth_) return;
  const int n = ResultColumnCount(table_.Layout());
  std::optional<std::vector<uint8_t>> stored;
  if (Profile* profile = windows_.ProfileOf())
    stored = profile->GetBinary("Workspace", QByteArray("CountResult" + QByteArray::number(n)).constData());
  const std::vector<int> widths = ResultColumnWidths(width, n, stored ? &*stored : nullptr, ScreenDpi(),
                                                     style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  // Nothing is recorded when no widths come back, so the next call tries again even at the same
  // width.
  if (widths.empty()) return;
  applyingWidths_ = true;
  for (int i = 0; i < n; ++i) list_->setColumnWidth(i, widths[size_t(i)]);
  applyingWidths_ = false;
  lastClientWidth_ = width;
  widthsLoaded_ = true;
}

void CCountResultPane::SaveColumnWidths() {
  const int width = list_->width();
  // Before the first load the columns have sizes the user did not choose. A very narrow list is
  // skipped too: the limit is 16 pixels at 96 DPI and 24 at 144.
  if (!widthsLoaded_ || width <= 16 * ScreenDpi() / 96) return;
  std::vector<int> widths;
  // The columns are counted from the model, not from the table's layout, so the widths go to the
  // value of the columns on screen even when the table has already switched.
  for (int i = 0; i < model_->columnCount(QModelIndex()); ++i) widths.push_back(list_->columnWidth(i));
  const std::vector<uint8_t> bytes = ResultColumnFractions(widths, width);
  if (Profile* profile = windows_.ProfileOf())
    profile->WriteBinary("Workspace", QByteArray("CountResult" + QByteArray::number(int(widths.size()))).constData(),
                         bytes.data(), bytes.size());
}

void CCountResultPane::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // A window that is not yet visible may still get other sizes, so the shares wait until it is
  // shown.
  if (window()->isVisible()) LoadColumnWidths(false);
}

void CCountResultPane::SwitchLayout(bool object) {
  if (table_.ObjectLayout() == object) return;
  table_.SetObjectLayout(object);
  if (Profile* profile = windows_.ProfileOf()) profile->WriteInt("CountResult", "Object", object ? 1 : 0);
  // Taken as a copy before the rebuild and applied after it, so each layout returns with its own
  // sort column and direction.
  const ResultSort stored = table_.Stored(object);
  // The table has the new layout already, but the model still has the old columns until
  // BuildColumns resets it. Saving after that call would store the wrong columns.
  SaveColumnWidths();
  BuildColumns();
  LoadColumnWidths(true);
  table_.Sort(stored.column, stored.ascending);
  FillList();
}

void CCountResultPane::OnHeaderClicked(int column) {
  const ResultSort& current = table_.Current();
  // A second click on the sorted column reverses the order; another column starts ascending.
  const bool ascending = column == current.column ? !current.ascending : true;
  table_.Sort(column, ascending);
  list_->horizontalHeader()->setSortIndicatorShown(true);
  list_->horizontalHeader()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  FillList();
}

bool CCountResultPane::ExportCsvTo(const QString& path) {
  ApplyTexts();
  Profile* profile = windows_.ProfileOf();
  const bool bom = profile && profile->GetInt("Settings", "CSVUTF8", 0) != 0;
  // Written to a temporary file that replaces the target only when all of it is on disk. The
  // flush comes first: commit() takes a short write of the last buffered bytes (a full disk) for
  // success and would put a cut file in place.
  QSaveFile file(path);
  // The steps stop at the first failure, so commit() is not reached after a failed open, write or
  // flush, and the existing target stays as it was.
  const bool written = file.open(QIODevice::WriteOnly) && table_.WriteCsv(file, bom) && file.flush() && file.commit();
  if (!written) {
    file.cancelWriting();
    ui::MessageBox(LoText("ids_errwrite") + "\n" + file.errorString(), ui::Icon::Error, ui::Buttons::Ok, this);
  }
  return written;
}

void CCountResultPane::ExportCsv() {
  if (!document_ || table_.ResultCount() == 0) return;
  auto* views = CountViewsOf(windows_.Registry());
  if (views) views->HoldCountWindows(*document_, true);
  const QString path = AskFilePath(this, true, QStringLiteral("CSV Files|*.csv|") + LoText("ids_allfiles") + "|*.*||",
                                   QStringLiteral(".csv"));
  // The document is tested again because the file dialog runs an event loop, during which Release
  // may have set it to null.
  if (views && document_) views->HoldCountWindows(*document_, false);
  if (!path.isEmpty()) ExportCsvTo(path);
}

bool CCountResultPane::WriteWorkbook(const QString& path) {
  ApplyTexts();
  office::Workbook book;
  office::Sheet& sheet = book.AddSheet("Sheet1");
  std::vector<size_t> widths;
  // Rows and columns count from 1 here, while widths counts from 0. Empty text makes no cell and
  // does not widen its column; otherwise the longest text in each column is kept for the width set
  // at the end.
  auto put = [&](uint32_t row, uint32_t column, const QString& text) {
    if (text.isEmpty()) return;
    sheet.SetText(row, column, text.toStdString());
    if (widths.size() < column) widths.resize(column, 0);
    widths[column - 1] = std::max(widths[column - 1], size_t(text.size()));
  };
  const ResultLayout layout = table_.Layout();
  const QStringList headers = ResultHeaders(layout);
  // The object layout's sheet has no object numbers.
  const int first = layout == ResultLayout::object ? 1 : 0;
  // Starting at 1 drops the first column and moves the rest left: header 1 lands in sheet column
  // 1. In the other layouts header 0 does.
  for (int c = first; c < headers.size(); ++c) put(1, uint32_t(c - first + 1), headers[c]);
  int dataRows = 0;
  if (layout == ResultLayout::category) {
    const std::vector<QStringList> rows = table_.ExportRows();
    dataRows = int(rows.size());
    for (int r = 0; r < dataRows; ++r)
      for (int c = 0; c < rows[size_t(r)].size(); ++c) {
        // The second column goes in as a number so that the spreadsheet can calculate with it; its
        // text still counts for the width. Data row 0 lands in sheet row 2, under the headers.
        if (c == 1) {
          sheet.SetNumber(uint32_t(r + 2), 2, rows[size_t(r)][c].toDouble());
          if (widths.size() < 2) widths.resize(2, 0);
          widths[1] = std::max(widths[1], size_t(rows[size_t(r)][c].size()));
        } else {
          put(uint32_t(r + 2), uint32_t(c + 1), rows[size_t(r)][c]);
        }
      }
  } else {
    dataRows = int(table_.Objects().size());
    // The area-share layout's remainder row follows the objects.
    const int rows = layout == ResultLayout::areaShare ? dataRows + 1 : dataRows;
    for (int r = 0; r < rows; ++r)
      for (int c = first; c < ResultColumnCount(layout); ++c) put(uint32_t(r + 2), uint32_t(c - first + 1), table_.Cell(r, c));
  }
  // Two characters more than the longest text, as a margin.
  for (size_t c = 0; c < widths.size(); ++c) sheet.SetColumnWidth(uint32_t(c + 1), double(widths[c]) + 2);
  // The view's picture under the rows, two thirds of its pixels in points; the image itself is
  // only read.
  if (const PackedDib* image = document_ ? document_->Image() : nullptr) {
    const QImage picture = CountPictureOf(image);
    if (!picture.isNull()) {
      QByteArray png;
      QBuffer buffer(&png);
      // The picture is encoded in memory. If that fails, or the image has no picture form, the
      // workbook is still saved without one.
      if (buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"))
        sheet.SetPicture(std::vector<uint8_t>(png.begin(), png.end()), uint32_t(dataRows + 2), 0,
                         picture.width() * 2.0 / 3.0, picture.height() * 2.0 / 3.0);
    }
  }
  return book.Save(path.toStdString());
}

bool CCountResultPane::ExportSpreadsheet() {
  if (!document_ || table_.ResultCount() == 0) return false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString path = NewWorkbookPath(QStringLiteral("count"));
  const bool written = !path.isEmpty() && WriteWorkbook(path);
  // The wait cursor covers the writing alone and has to go before a message box opens, or the user
  // would see it there.
  QApplication::restoreOverrideCursor();
  auto* views = CountViewsOf(windows_.Registry());
  if (views) views->HoldCountWindows(*document_, true);
  // The result is true only when the workbook was opened. A file that was written but could not be
  // opened also answers false.
  bool shown = false;
  if (!written) ui::MessageBox(LoText("ids_errwrite") + "\n" + path, ui::Icon::Error, ui::Buttons::Ok, this);
  else if (!(shown = OpenSpreadsheet(path)))
    // The workbook is kept in a folder of its own: say where, so that it can be opened by hand.
    ui::MessageBox(LoText("ids_noexcel") + "\n" + QDir::toNativeSeparators(path), ui::Icon::Warning, ui::Buttons::Ok,
                   this);
  if (views && document_) views->HoldCountWindows(*document_, false);
  return shown;
}

void CCountResultPane::OnGlobalSettings() {
  auto* engine = dynamic_cast<SegmentationEngine*>(windows_.Registry().Service<core::CountEngine>());
  if (!engine) return;
  // The dialog works on this copy, so cancelling leaves the engine's settings alone.
  CountGlobalSettings settings = engine->Settings();
  const int before = settings.scene;
  CCountGlobalDlg dlg(settings, windows_.ProfileOf(), this);
  auto* views = CountViewsOf(windows_.Registry());
  // With a document the view runs the dialog, which handles that document's count dialogs
  // meanwhile; without one it runs plainly.
  const int result = views && document_ ? views->RunModal(*document_, &dlg) : dlg.exec();
  if (result != QDialog::Accepted) return;
  engine->SetSettings(settings);
  // Another scene can mean other columns, so sorting is reset and its indicator hidden. The widths
  // are saved while the model still has the old columns, then the new ones are built and given
  // their own shares.
  if (settings.scene != before) {
    table_.SetScenario(settings.scene);
    table_.ResetForScenario();
    list_->horizontalHeader()->setSortIndicatorShown(false);
    SaveColumnWidths();
    BuildColumns();
    LoadColumnWidths(true);
  }
  if (document_)
    if (auto* run = dynamic_cast<SegmentationRun*>(document_->Count()); run && document_->Image()) {
      // The existing run is brought in line with the new settings before LoadResult below reads
      // its records; the other order would list the old results.
      run->Global(document_->Image(), engine->GlobalSettings());
      if (views) views->CountOutputChanged(*document_);
    }
  LoadResult();
}

// Sets enabled and checked states from the current data. setChecked does not emit triggered, so
// this cannot start a command or call itself through the click handler.
void CCountResultPane::UpdateActions() {
  const bool scenario2 = Scenario() == 2;
  for (QAction* a : toolbar_->actions()) {
    switch (a->data().toUInt()) {
      case cmd::kAutoCount: {
        auto* views = CountViewsOf(windows_.Registry());
        a->setEnabled(document_ && views && views->CanAutoCount(*document_));
        const QString why = document_ && views ? views->AutoCountRefusal(*document_) : QString();
        // A refusal is added to the tooltip after a colon, so a disabled button tells why; without
        // one the plain text returns.
        a->setToolTip(why.isEmpty() ? LoText("ids_auto") : QStringLiteral("%1: %2").arg(LoText("ids_auto"), why));
        break;
      }
      case cmd::kObjectSplit: {
        auto* views = CountViewsOf(windows_.Registry());
        a->setEnabled(document_ && document_->Image() && document_->Count());
        a->setChecked(document_ && views && views->ObjectSplitOn(*document_));
        break;
      }
      case cmd::kCountRegion: {
        // FindState may give null for a document without count state, in which case the button is
        // enabled but not checked.
        const CountViewState* state = document_ ? windows_.FindState(*document_) : nullptr;
        a->setEnabled(document_ != nullptr);
        a->setChecked(state && state->roi);
        break;
      }
      case cmd::kCountObjectLayout:
        // Scenario 2 does not let the user choose a layout, so both buttons are disabled, though
        // the marks still follow the table.
        a->setEnabled(!scenario2);
        a->setChecked(table_.ObjectLayout());
        break;
      case cmd::kCountCategoryLayout:
        a->setEnabled(!scenario2);
        a->setChecked(!table_.ObjectLayout());
        break;
      case cmd::kCountExportSheet:
      case cmd::kCountExportCsv: a->setEnabled(document_ && table_.ResultCount() != 0); break;
      default: break;
    }
  }
}

bool CCountResultPane::event(QEvent* e) { return QWidget::event(e); }

}  // namespace count
