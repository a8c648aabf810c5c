/*
 * Shows the image database as a paged table with a toolbar, and handles searching, sorting,
 * in-place editing, column changes, attachments and reports. The browser holds the rows of the
 * current page; the model reads them through an order vector that maps list columns to database
 * columns, and the cell delegate hands edited values back through CommitCell. Searches, sorting
 * and time changes set a condition and post a query message, whose handler reads the time boxes,
 * runs the query and ends in AfterPageChange. Adding or deleting a column closes the browser
 * first, then either queries again or asks the module to reconnect, which closes this window. Time
 * range and search history are saved once, on closing or destruction.
 */
#include "app/db/DbFrame.h"

#include "app/core/AppContext.h"
#include "app/core/CommandIds.h"
#include "app/widgets/DocumentActivation.h"
#include "app/core/MainWindow.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/Profile.h"
#include "app/core/ReportGenerator.h"
#include "app/widgets/ReportMenu.h"
#include "app/core/StoredImageWindows.h"
#include "app/db/DbDialogs.h"
#include "app/db/DbModule.h"
#include "platform/ui/Prompter.h"
#include "platform/win/AtomicFile.h"
#include "platform/lokyra/Lokyra.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

namespace db {
namespace {

// Ids of the toolbar commands. They are stored as action data and are the keys by which Action()
// finds a button again.
constexpr uint32_t kFirstPage = 31632, kPreviousPage = 31628, kNextPage = 31629, kLastPage = 31633, kGoTo = 31638,
                   kFind = 31640, kTime = 31645, kOptions = 31653;
constexpr uint32_t kPaneCount = 563, kPanePage = 566;

// The sample is measured for the width of a time box, the format is what the box displays.
struct DbTimeLayout {
  const char* sample;
  const char* format;
};
// Indexed by the date layout number, so the order of the entries matters. The samples are measured
// in pixels and never parsed, which is why their digits need not form a real date.
const DbTimeLayout kDbTimeLayouts[] = {
    {"1234-56-78 12:34:56", "yyyy-MM-dd HH:mm"}, {"1234/56/78 12:34:56", "yyyy/MM/dd HH:mm"},
    {"34-56-78 12:34:56", "yy-MM-dd HH:mm"},     {"34/56/78 12:34:56", "yy/MM/dd HH:mm"},
    {"34-56-78 12:34:56", "MM/dd/yyyy HH:mm"},   {"34/56/78 12:34:56", "MM/dd/yy HH:mm"},
    {"1234.56.78 12:34:56", "yyyy.MM.dd HH:mm"}, {"34.56.78 12:34:56", "yy.MM.dd HH:mm"}};

// Override cursors form a stack, so each set needs its restore. Tying both to a scope covers the
// early returns, and a caller that closes the scope before a message or a further step has the
// normal cursor back by then.
struct DbWaitCursor {
  DbWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~DbWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

// A layout number outside the table is pulled to its nearest end: -1 gives entry 0 and 9 gives
// entry 7. The upper bound has to follow the table when entries are added.
const DbTimeLayout& TimeLayoutOf(int layout) { return kDbTimeLayouts[std::clamp(layout, 0, 7)]; }

// The boxes show minutes: the from box starts its minute, the to box ends it.
QDateTime DbBoxValue(const QDateTimeEdit* box, bool end) {
  QDateTime v = box->dateTime();
  // With 10:15 in both boxes the range runs from 10:15:00 to 10:15:59, so rows from within the
  // last minute are included. A display format with seconds would be taken as it stands.
  if (!box->displayFormat().contains('s')) v.setTime(QTime(v.time().hour(), v.time().minute(), end ? 59 : 0));
  return v;
}

}  // namespace

QString DbTimeBoxFormat(int layout) { return TimeLayoutOf(layout).format; }

// A table has no child rows, hence 0 for a valid parent. The count is that of the rows the browser
// holds now, not of the whole result.
int DbListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(browser_.Rows().size());
}
int DbListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(order_.size()); }

// The user role gives the row's cid whatever the column is; the selection, the menus and
// CommitCell rely on this to get from an index to a record.
QVariant DbListModel::data(const QModelIndex& index, int role) const {
  // The rows live in the browser and can change before the model is reset, so an index is checked
  // against the present sizes each time.
  if (!index.isValid() || size_t(index.row()) >= browser_.Rows().size() || size_t(index.column()) >= order_.size())
    return {};
  const DbListRow& row = browser_.Rows()[size_t(index.row())];
  if (role == Qt::DisplayRole) {
    const size_t d = order_[size_t(index.column())];
    // Cells are stored by database column, not by list column. A row with fewer cells than that
    // shows empty text.
    return d < row.cells.size() ? row.cells[d] : QString();
  }
  if (role == Qt::UserRole) return QVariant::fromValue<qlonglong>(row.cid);
  return {};
}

// Translates a list column into an index into the database's columns. With the order {0, 3, 1},
// list column 1 gives 3; anything outside the list gives -1, which callers must test.
int DbListModel::Descriptor(int listColumn) const {
  return listColumn >= 0 && size_t(listColumn) < order_.size() ? int(order_[size_t(listColumn)]) : -1;
}

Qt::ItemFlags DbListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  const int d = Descriptor(index.column());
  // The fixed columns and the attachment columns stay read-only. BeginEdit and the mouse filter
  // both ask for this flag, so it alone decides which cells open an editor.
  if (d >= int(kFixedColumns) && browser_.Db().Columns()[size_t(d)].type != kTypeFile) f |= Qt::ItemIsEditable;
  return f;
}

QVariant DbListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || size_t(section) >= order_.size())
    return {};
  return browser_.Db().Columns()[order_[size_t(section)]].label;
}

// The number and the meaning of the columns may both change, so this is a full reset: selection
// and persistent indexes are lost, and an open edit should be ended before.
void DbListModel::SetOrder(std::vector<size_t> order) {
  beginResetModel();
  order_ = std::move(order);
  endResetModel();
}

// For changed texts in the same rows and columns: unlike Refresh it keeps the selection and the
// indexes. Without rows or columns there is no valid corner index to report, so nothing is sent.
void DbListModel::CellsChanged() {
  if (rowCount() > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// The model keeps no copy of the rows. The empty reset makes the view read the browser again, so
// it has to follow the change of the browser's rows.
void DbListModel::Refresh() {
  beginResetModel();
  endResetModel();
}

// The editors of the cells: a line edit, a list for booleans and value lists, a date-time box.
class CDbFrame::CellDelegate : public QStyledItemDelegate {
 public:
  explicit CellDelegate(CDbFrame* frame) : QStyledItemDelegate(frame), frame_(frame) {
    // A closed editor is gone for the window at once, not when its deletion runs.
    connect(this, &QAbstractItemDelegate::closeEditor, this, [this](QWidget* w) {
      // The comparison matters when a late close of an earlier editor arrives after a new one was
      // made: the new one must stay registered.
      if (editor_ == w) editor_ = nullptr;
    });
  }

  // Null when the list column maps to nothing. The pointer refers into the database's column
  // vector and is good only until that vector changes.
  const DbColumn* ColumnOf(const QModelIndex& index) const {
    const int d = frame_->Model()->Descriptor(index.column());
    return d < 0 ? nullptr : &frame_->db_.Columns()[size_t(d)];
  }

  // The column decides the editor: timestamps and dates get a date-time box, booleans and columns
  // with a value list a combo box, the rest a line edit. The type is tested before the value list,
  // so a date column with a list still gets the date-time box.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const DbColumn* c = ColumnOf(index);
    if (!c) return nullptr;
    QWidget* editor = nullptr;
    if (c->type == kTypeTimestamp || c->type == kTypeDate) {
      auto* e = new QDateTimeEdit(parent);
      e->setDisplayFormat(c->type == kTypeDate ? "yyyy-MM-dd" : "yyyy-MM-dd HH:mm:ss");
      editor = e;
    } else if (c->type == kTypeBool || !c->valueList.isEmpty()) {
      auto* e = new QComboBox(parent);
      // Free text can be typed when the value list is merely a suggestion; booleans and list-only
      // columns accept nothing but their entries.
      e->setEditable(c->type != kTypeBool && !c->listOnly);
      editor = e;
    } else {
      editor = new QLineEdit(parent);
    }
    editor->setObjectName("cellEditor");
    // Remembered so that the frame can tell whether an edit is open and on which cell; Editor(),
    // BeginEdit and EndEdit depend on it.
    editor_ = editor;
    index_ = index;
    return editor;
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    const DbColumn* c = ColumnOf(index);
    const QString text = index.data().toString();
    if (auto* e = qobject_cast<QDateTimeEdit*>(editor)) {
      // The cell text was written in the list's own layout.
      const QDateTime t = DbCellDateTime(text, c->type, DbDateLayout());
      // A cell without a readable date starts the box at the present moment.
      e->setDateTime(t.isValid() ? t : QDateTime::currentDateTime());
    } else if (auto* e = qobject_cast<QComboBox*>(editor)) {
      // The true text must come first: setModelData reads entry 0 as true.
      if (c->type == kTypeBool) e->addItems({LoText("ids_true"), LoText("ids_false")});
      else
        for (const QString& v : DbSplitValueList(c->valueList)) e->addItem(v);
      // A text found in the list selects its entry. If it is not found, a fixed list shows no
      // selection, while an editable one takes the text as typed input.
      const int at = e->findText(text, Qt::MatchExactly);
      if (at >= 0 || !e->isEditable()) e->setCurrentIndex(at);
      else e->setEditText(text);
    } else if (auto* e = qobject_cast<QLineEdit*>(editor)) {
      e->setText(text);
      e->end(false);
    }
  }

  // Compares the editor's content with the text in the cell and calls CommitCell only when they
  // differ, which saves a database write. The model argument is unused because values reach the
  // database through the frame and its browser.
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    const DbColumn* c = ColumnOf(index);
    if (!c) return;
    const QString text = index.data().toString();
    if (auto* e = qobject_cast<QDateTimeEdit*>(editor)) {
      const QDateTime now = e->dateTime();
      const QDateTime was = DbCellDateTime(text, c->type, DbDateLayout());
      // For a date column only the day counts: the box's time is replaced by midnight before
      // comparing, so 14:20 on the same day is no change.
      if (!was.isValid() || was != (c->type == kTypeDate ? QDateTime(now.date(), QTime(0, 0)) : now))
        frame_->CommitCell(index, now);
    } else if (auto* e = qobject_cast<QComboBox*>(editor)) {
      if (c->type == kTypeBool) {
        // Entry 0 is the true text, as setEditorData filled the list.
        const bool value = e->currentIndex() == 0;
        if (LoText(value ? "ids_true" : "ids_false") != text) frame_->CommitCell(index, value);
      } else {
        // Blanks around the text are dropped before comparing, so adding a trailing space alone
        // writes nothing.
        const QString value = e->currentText().trimmed();
        if (value != text) frame_->CommitCell(index, value);
      }
    } else if (auto* e = qobject_cast<QLineEdit*>(editor)) {
      const QString value = e->text().trimmed();
      if (value != text) frame_->CommitCell(index, value);
    }
  }

  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
    editor->setGeometry(option.rect);
  }

  // Both are mutable because createEditor is const. The pointer turns null when the view deletes
  // the editor, and the persistent index turns invalid when the model is reset, so neither can
  // point to something gone.
  mutable QPointer<QWidget> editor_;
  mutable QPersistentModelIndex index_;

 private:
  CDbFrame* frame_;
};

// The steps build on each other: the list and model come first, then the toolbar, then the time
// range, then the columns, and last the message handlers and the first query. Profile and context
// may be null; the code that uses them tests for that.
CDbFrame::CDbFrame(CDb& db, Profile* profile, DbWindowMemory& memory, QDate today, core::AppContext* context,
                   QWidget* parent)
    : QWidget(parent), db_(db), profile_(profile), memory_(memory), context_(context), browser_(db) {
  setWindowTitle(LoText("ids_db"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  list_ = new QTableView(this);
  list_->setObjectName("list");
  model_ = new DbListModel(browser_, list_);
  list_->setModel(model_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The view starts no edit by itself. Edits begin in BeginEdit, which the filter on the viewport
  // calls for a plain left press.
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  delegate_ = new CellDelegate(this);
  // The view does not own its delegate; the frame does, as its parent.
  list_->setItemDelegate(delegate_);
  list_->viewport()->installEventFilter(this);
  list_->setShowGrid(true);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // All rows share this fixed height, and RowsThatFit divides the viewport by it. Rows of
  // differing heights would make the page size wrong.
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A page is cut to the number of rows that fit, so there is nothing to scroll vertically; moving
  // on is done by the paging buttons.
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QHeaderView* header = list_->horizontalHeader();
  header->setSectionsMovable(true);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(-1, Qt::AscendingOrder);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  connect(header, &QHeaderView::sectionClicked, this, [this](int section) { SortByColumn(section); });
  // Resizing or moving a column ends the edit with its value.
  connect(header, &QHeaderView::sectionResized, this, [this] { EndEdit(true); });
  connect(header, &QHeaderView::sectionMoved, this, [this] {
    EndEdit(true);
    // Posted, because the handler moves sections and resets the model, which must not happen while
    // the header is still reporting its own move.
    ui::Post(this, kColumnOrderChanged, 0, 0);
  });
  // The mouse release on the header's viewport marks the end of a width drag; sectionResized fires
  // all through the drag and would save far too often.
  header->viewport()->installEventFilter(this);
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    // Beyond the last column the index is -1; the menu then still opens, with the entries that
    // need a column disabled.
    HeaderMenu(list_->horizontalHeader()->logicalIndexAt(p))->popup(list_->horizontalHeader()->mapToGlobal(p));
  });
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { OnRowContextMenu(p); });
  connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) { OnRowDoubleClick(i); });
  auto* remove = new QAction(list_);
  remove->setShortcut(QKeySequence::Delete);
  // Limited to the list's own focus, so that Delete pressed in a cell editor or in the search box
  // edits text instead of removing rows.
  remove->setShortcutContext(Qt::WidgetShortcut);
  connect(remove, &QAction::triggered, this, [this] { DeleteSelectedRows(); });
  list_->addAction(remove);
  layout->addWidget(list_, 1);
  BuildToolBar();
  layout->addWidget(toolbar_);

  // The range of an earlier window comes back if there was one; otherwise it is the whole of the
  // given day, 00:00:00 to 23:59:59.
  if (memory_.hasRange) {
    fromBox_->setDateTime(memory_.from);
    toBox_->setDateTime(memory_.to);
  } else {
    fromBox_->setDateTime(QDateTime(today, QTime(0, 0, 0)));
    toBox_->setDateTime(QDateTime(today, QTime(23, 59, 59)));
  }
  // Connected after the boxes are filled, so that setting the starting range does not run
  // OnTimeRange.
  connect(fromBox_, &QDateTimeEdit::dateTimeChanged, this, [this] { OnTimeRange(); });
  connect(toBox_, &QDateTimeEdit::dateTimeChanged, this, [this] { OnTimeRange(); });

  RebuildColumns();
  // Has to come before the first query, because it also gives the browser its search column.
  FillColumnBox();

  OnMessage(kColumnOrderChanged, [this](ui::MessageEvent&) {
    OnColumnOrderChanged();
    return 0;
  });
  OnMessage(kCellValueError, [](ui::MessageEvent& m) {
    // The column type travels in 16 bits; going back through int16_t restores the sign of a
    // negative type.
    DbShowCellValueError(int(int16_t(m.wParam)), m.lParam == 1 ? DbEditResult::kOutOfRange : DbEditResult::kInvalid);
    return 0;
  });
  // Queries run here and nowhere else in this class. The range and page size are read when the
  // message arrives, not when it was posted, so changes made in between are included. A nonzero
  // wParam asks to keep the page.
  OnMessage(kQuery, [this](ui::MessageEvent& m) {
    browser_.from = DbBoxValue(fromBox_, false);
    browser_.to = DbBoxValue(toBox_, true);
    browser_.rowsPerPage = RowsThatFit();
    // Kept for OnTimeRange, which queries again only when the boxes differ from the range used
    // last.
    queriedFrom_ = browser_.from;
    queriedTo_ = browser_.to;
    browser_.Query(m.wParam != 0);
    AfterPageChange();
    return 0;
  });
  // Posted instead of run, so the window can get its real size first and RowsThatFit measures the
  // final viewport.
  PostQuery(false);
}

CDbFrame::~CDbFrame() {
  // An open cell editor goes without its value, before the members its delegate reads.
  EndEdit(false);
  SaveState();
  if (context_) context_->PostToMainWindow(msg::kKindNone, 0, 0);
}

// Null for an id that was never added. The callers here use the result without a test, so the
// paging ids must have been added by BuildToolBar.
QAction* CDbFrame::Action(uint32_t id) const {
  for (auto& [i, a] : actions_)
    if (i == id) return a;
  return nullptr;
}

void CDbFrame::BuildToolBar() {
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("dbToolBar");
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  const int dpi = logicalDpiX();
  // Widths are given for 96 dpi: 64 units become 96 pixels at 144 dpi.
  auto scaled = [dpi](int units) { return units * dpi / 96; };
  // Creates a command, connects it and registers it under its id; Action() finds it only after
  // this has run.
  auto add = [this](uint32_t id, const char* text, const char* tip, auto handler) {
    QAction* a = toolbar_->addAction(LoText(text));
    a->setData(id);
    a->setToolTip(LoText(tip));
    connect(a, &QAction::triggered, this, handler);
    actions_.push_back({id, a});
    return a;
  };
  auto spacer = [this] {
    auto* s = new QWidget(toolbar_);
    s->setFixedWidth(8);
    toolbar_->addWidget(s);
  };
  // The paging buttons show their pictures; their texts are their tips.
  const std::pair<uint32_t, QStyle::StandardPixmap> pictures[] = {{kFirstPage, QStyle::SP_MediaSkipBackward},
                                                                   {kPreviousPage, QStyle::SP_MediaSeekBackward},
                                                                   {kNextPage, QStyle::SP_MediaSeekForward},
                                                                   {kLastPage, QStyle::SP_MediaSkipForward}};
  // The four paging commands refresh the window only when the browser reports that the move took
  // place.
  add(kFirstPage, "ids_firp", "ids_firp", [this] {
    if (browser_.First()) AfterPageChange();
  });
  add(kPreviousPage, "ids_prevp", "ids_prevp", [this] {
    if (browser_.Previous()) AfterPageChange();
  });
  add(kNextPage, "ids_nextp", "ids_nextp", [this] {
    if (browser_.Next()) AfterPageChange();
  });
  add(kLastPage, "ids_lasp", "ids_lasp", [this] {
    if (browser_.Last()) AfterPageChange();
  });
  // Needs the four actions above. The toolbar as a whole shows texts, so just these buttons are
  // switched to icons.
  for (auto [id, picture] : pictures) {
    Action(id)->setIcon(style()->standardIcon(picture));
    if (auto* b = qobject_cast<QToolButton*>(toolbar_->widgetForAction(Action(id)))) b->setToolButtonStyle(Qt::ToolButtonIconOnly);
  }
  spacer();
  toolbar_->addSeparator();
  // Shared by the button and by Enter in the page box.
  auto goTo = [this] {
    if (browser_.GoToText(goTo_->text())) AfterPageChange();
  };
  add(kGoTo, "ids_goto", "ids_goto", goTo);
  goTo_ = new QLineEdit(toolbar_);
  goTo_->setObjectName("goTo");
  goTo_->setFixedWidth(scaled(64));
  // Keeps the input to digits but also lets an empty text through, so the browser still has to
  // judge the value.
  goTo_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), goTo_));
  goTo_->setToolTip(LoText("ids_goto"));
  connect(goTo_, &QLineEdit::returnPressed, this, goTo);
  toolbar_->addWidget(goTo_);
  spacer();
  toolbar_->addSeparator();
  add(kFind, "ids_find", "ids_find", [this] { OnFind(); });
  columnBox_ = new QComboBox(toolbar_);
  columnBox_->setObjectName("searchColumn");
  columnBox_->setFixedWidth(scaled(128));
  columnBox_->setToolTip(LoText("ids_find"));
  // This signal comes from a choice by the user, not from setCurrentIndex, so filling the box from
  // code starts no search.
  connect(columnBox_, &QComboBox::activated, this, [this] { OnFind(); });
  toolbar_->addWidget(columnBox_);
  findBox_ = new QComboBox(toolbar_);
  findBox_->setObjectName("findText");
  findBox_->setEditable(true);
  // The box must not add entries itself: OnFind keeps the history through DbAddFindHistory.
  findBox_->setInsertPolicy(QComboBox::NoInsert);
  findBox_->setFixedWidth(scaled(192));
  findBox_->setToolTip(LoText("ids_find"));
  if (profile_) findBox_->addItems(DbLoadFindHistory(*profile_));
  // The history is loaded, but no entry of it is taken as the present search text.
  findBox_->setCurrentIndex(-1);
  // Enter searches here: the box's own handling would also pick an equal entry of the history
  // and search a second time. The box itself holds the focus and hands keys to its line edit
  // directly, past any filter there; the line edit's filter serves keys sent to it.
  findBox_->installEventFilter(this);
  findBox_->lineEdit()->installEventFilter(this);
  connect(findBox_, &QComboBox::activated, this, [this] { OnFind(); });
  toolbar_->addWidget(findBox_);
  spacer();
  toolbar_->addSeparator();
  QAction* time = add(kTime, "ids_timer", "ids_timer", [this] { OnTimeRange(); });
  time->setText(QString("%1:").arg(LoText("ids_timer")));
  for (QDateTimeEdit** box : {&fromBox_, &toBox_}) {
    *box = new QDateTimeEdit(toolbar_);
    (*box)->setToolTip(LoText("ids_timer"));
    toolbar_->addWidget(*box);
  }
  // Reads both boxes, so it can run only after the loop has created them.
  ApplyTimeBoxLayout();
  fromBox_->setObjectName("from");
  toBox_->setObjectName("to");
  toolbar_->addSeparator();
  spacer();
  // The options belong to the main window; the command is posted there and does nothing without a
  // context.
  add(kOptions, "ids_options", "ids_options", [this] {
    if (context_) context_->PostToMainWindow(msg::kCommand, cmd::kDbOptions, 0);
  });
}

void CDbFrame::ApplyTimeBoxLayout() {
  const DbTimeLayout& tl = TimeLayoutOf(DbDateLayout());
  // Room for the sample text, a small margin and the arrow buttons, approximated by a scroll bar's
  // width. The margin is 2 pixels at 96 dpi and 3 at 144.
  const int boxWidth = QFontMetrics(font()).horizontalAdvance(tl.sample) + 2 * logicalDpiX() / 96 +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  for (QDateTimeEdit* box : {fromBox_, toBox_}) {
    box->setDisplayFormat(tl.format);
    box->setMinimumWidth(boxWidth);
  }
}

// The cell texts depend on the display options too, so the rows are queried again, staying on the
// same page.
void CDbFrame::ApplyDisplayOptions() {
  ApplyTimeBoxLayout();
  PostQuery(true);
}

void CDbFrame::FillColumnBox() {
  columnBox_->clear();
  const std::vector<DbColumn>& columns = db_.Columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    const DbColumn& c = columns[i];
    // The item data carries the database column index, because skipped columns shift the
    // positions: if columns 0, 1 and 3 qualify, the third item carries 3. RefreshSearchColumns
    // uses the same condition and has to change with it.
    if (c.visible && i != 2 && DbIsSearchableType(c.type)) columnBox_->addItem(c.label, int(i));
  }
  const QString chosen = profile_ ? profile_->GetString("Db", "Findid", QString()) : QString();
  // A remembered name that is no longer in the box, or none at all, falls back to the first entry.
  int select = 0;
  for (int n = 0; n < columnBox_->count(); ++n)
    if (columns[size_t(columnBox_->itemData(n).toInt())].name == chosen) select = n;
  if (columnBox_->count() == 0) return;
  columnBox_->setCurrentIndex(select);
  // Sets the column for the coming query without starting one.
  browser_.searchColumn = columns[size_t(columnBox_->itemData(select).toInt())].name;
}

// Returns at once; the work is done later by the kQuery handler in the constructor, so callers may
// go on changing the conditions until control returns to the event loop.
void CDbFrame::PostQuery(bool keepPage) { ui::Post(this, kQuery, keepPage ? 1 : 0, 0); }

// Takes the text into the history, prepares it for the column's type and checks that a condition
// can be built. Only then does the browser get the new column and text, so a rejected input leaves
// it as it was.
void CDbFrame::OnFind() {
  if (columnBox_->currentIndex() < 0) return;
  const int d = columnBox_->currentData().toInt();
  if (d < 0 || size_t(d) >= db_.Columns().size()) return;
  const DbColumn& column = db_.Columns()[size_t(d)];
  const QString text = findBox_->currentText().trimmed();
  if (!text.isEmpty()) {
    QStringList history;
    for (int n = 0; n < findBox_->count(); ++n) history << findBox_->itemText(n);
    // The text was read before clear() empties the box. Selecting entry 0 from code does not emit
    // activated, so this does not start a second search.
    if (DbAddFindHistory(history, text)) {
      findBox_->clear();
      findBox_->addItems(history);
      findBox_->setCurrentIndex(0);
    }
  }
  const bool sqlMode = profile_ && profile_->GetInt("Db", "Search", 0) != 0;
  const DbFindText find = DbPrepareFindText(text, column.type, sqlMode);
  // The same column, text and escaping would give the same rows.
  if (column.name == browser_.searchColumn && find.text == browser_.find.text && find.escaped == browser_.find.escaped)
    return;
  // Input that does not parse warns now and leaves the condition of the rows on screen.
  if (!DbBuildWhere(db_.Columns(), column.name, find, browser_.from, browser_.to, db_.Kind(), DbDateLayout())) return;
  browser_.searchColumn = column.name;
  if (profile_) profile_->WriteString("Db", "Findid", column.name);
  // Without a text before and after, a change of column does not affect the rows: the column is
  // remembered, but no query is needed.
  if (browser_.find.text.isEmpty() && find.text.isEmpty()) return;
  browser_.find = find;
  PostQuery(false);
}

void CDbFrame::OnTimeRange() {
  if (fromBox_->hasFocus() || toBox_->hasFocus()) list_->setFocus();
  // Compares whole-minute bounds, the same way the query handler made them, so pressing the time
  // button with an unchanged range does nothing.
  if (DbBoxValue(fromBox_, false) != queriedFrom_ || DbBoxValue(toBox_, true) != queriedTo_) PostQuery(false);
}

void CDbFrame::ReopenLater() {
  // The call captures the module and not this window, which is gone once the reconnection has
  // started. With the application as context object, the window's end does not cancel it.
  DbModule* module = module_;
  if (!module) return;
  // The reconnection closes this window: it runs after the command has returned.
  QMetaObject::invokeMethod(qApp, [module] { module->ReconnectImageDatabase(); }, Qt::QueuedConnection);
}

// Builds the menu without showing it; each call replaces the one before. The column is a list
// column or -1, and the entries carry it along, so the menu is valid for the present column order
// only.
QMenu* CDbFrame::HeaderMenu(int listColumn) {
  delete headerMenu_;
  headerMenu_ = new QMenu(this);
  const int d = model_->Descriptor(listColumn);
  const bool open = db_.IsOpen();
  auto add = [&](uint32_t id, const char* text, bool enabled, auto run) {
    QAction* a = headerMenu_->addAction(LoText(text));
    a->setData(id);
    a->setEnabled(enabled);
    connect(a, &QAction::triggered, this, run);
  };
  // Hiding is offered only while more than two columns are shown.
  add(31575, "idm_31575", model_->columnCount() > 2 && listColumn >= 0, [this, listColumn] { OnHideColumn(listColumn); });
  add(31576, "idm_31576", true, [this] { OnSelectColumns(); });
  headerMenu_->addSeparator();
  add(31652, "idm_31652", open && d >= 0, [this, listColumn] { OnModifyColumn(listColumn); });
  add(31650, "idm_31650", open, [this] { OnAddColumn(); });
  // The fixed columns can be modified but not deleted.
  add(31651, "idm_31651", open && d >= int(kFixedColumns), [this, listColumn] { OnDeleteColumn(listColumn); });
  return headerMenu_;
}

// RebuildColumns clears the sort column when it is no longer shown; the comparison notices this
// and queries again without it. The old name must be passed by value: callers hand in the
// browser's own field, and a reference would change along with it.
void CDbFrame::AfterColumnsChanged(QString oldSort) {
  EndEdit(true);
  RebuildColumns();
  if (browser_.sortColumn != oldSort) PostQuery(true);
  else model_->Refresh();
}

void CDbFrame::OnHideColumn(int listColumn) {
  const int d = model_->Descriptor(listColumn);
  if (!db_.IsOpen() || d < 0 || !db_.Columns()[size_t(d)].visible) return;
  // RebuildColumns works from this flag, so it has to be set before AfterColumnsChanged runs.
  db_.Columns()[size_t(d)].visible = false;
  {
    DbWaitCursor wait;
    DbSaveColumnVisible(db_, size_t(d));
  }
  AfterColumnsChanged(browser_.sortColumn);
}

void CDbFrame::OnSelectColumns() {
  // The dialog changes the database's columns in place, so a copy is needed to find out which
  // visible flags differ; just those are saved.
  const std::vector<DbColumn> before = db_.Columns();
  CDbShowDlg dlg(db_.Columns(), this);
  if (dlg.exec() != QDialog::Accepted || !dlg.changed) return;
  {
    DbWaitCursor wait;
    for (size_t i = 0; i < before.size() && i < db_.Columns().size(); ++i)
      if (before[i].visible != db_.Columns()[i].visible) DbSaveColumnVisible(db_, i);
  }
  AfterColumnsChanged(browser_.sortColumn);
}

void CDbFrame::OnModifyColumn(int listColumn) {
  const int d = model_->Descriptor(listColumn);
  if (!db_.IsOpen() || d < 0) return;
  // Edits a copy of the column. Passing false locks its name and type.
  CDbColumnDlg dlg(db_.Columns(), db_.Columns()[size_t(d)], d, false, this);
  if (dlg.exec() != QDialog::Accepted) return;
  const QString oldLabel = db_.Columns()[size_t(d)].label;
  bool reopen = false;
  {
    DbWaitCursor wait;
    // The browser is closed before the column is changed in the database. From here on, either a
    // new query or the reconnection has to follow, or the list would stay closed.
    browser_.Close();
    reopen = DbModifyColumn(db_, size_t(d), dlg.column);
  }
  if (!reopen) PostQuery(true);
  if (db_.Columns()[size_t(d)].label != oldLabel) {
    // Setting the same order again resets the model, which makes the header read the new label.
    model_->SetOrder(model_->Order());
    if (DbIsSearchableType(db_.Columns()[size_t(d)].type)) RefreshSearchColumns();
  }
  if (reopen) ReopenLater();
}

void CDbFrame::OnAddColumn() {
  if (!db_.IsOpen()) return;
  CDbColumnDlg dlg(db_.Columns(), DbColumn(), -1, true, this);
  if (dlg.exec() != QDialog::Accepted) return;
  bool added = false;
  {
    DbWaitCursor wait;
    // Closed before the table is altered, as for a modified column. If adding fails, the query at
    // the end opens the rows again; if it succeeds, the reconnection takes over.
    browser_.Close();
    added = DbAddColumn(db_, dlg.column);
  }
  if (added) ReopenLater();
  else PostQuery(true);
}

void CDbFrame::OnDeleteColumn(int listColumn) {
  const int d = model_->Descriptor(listColumn);
  if (!db_.IsOpen() || d < int(kFixedColumns)) return;
  // Deleting a column asks with No as the default button, unlike the questions for rows and
  // attachments.
  if (ui::MessageBox(LoText("ids_dbdelc"), ui::Icon::Question, ui::Buttons::YesNoDefaultNo, this) != ui::IDYES) return;
  bool deleted = false;
  {
    DbWaitCursor wait;
    browser_.Close();
    deleted = DbDeleteColumn(db_, size_t(d));
  }
  if (deleted) ReopenLater();
  else PostQuery(true);
}

// Runs on each mouse release over the header, also after a plain click to sort, so it first has to
// find out whether a width really changed.
void CDbFrame::OnHeaderEndTrack() {
  if (!db_.IsOpen()) return;
  const int client = list_->contentsRect().width();
  const int scroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  for (size_t n = 0; n < model_->Order().size(); ++n) {
    DbColumn& c = db_.Columns()[model_->Order()[n]];
    const int shown = list_->columnWidth(int(n));
    // Compares in pixels what the stored width would give with what is shown. The client width,
    // scroll bar and dpi must be the same inputs as in ApplyColumnWidths, or untouched columns
    // would be saved as changed.
    if (shown == DbWidthToPixels(c.width, client, scroll, logicalDpiX())) continue;
    c.width = DbPixelsToWidth(shown, client, scroll, logicalDpiX());
    DbWaitCursor wait;
    DbSaveColumnWidth(db_, model_->Order()[n]);
  }
}

void CDbFrame::OnColumnOrderChanged() {
  if (!db_.IsOpen()) return;
  QHeaderView* header = list_->horizontalHeader();
  std::vector<int> at;
  // Lists the logical column at each visible place: dragging the first of three columns to the end
  // gives {1, 2, 0}.
  for (int j = 0; j < header->count(); ++j) at.push_back(header->logicalIndex(j));
  if (!DbApplyHeaderOrder(db_.Columns(), at)) return;
  {
    // The list columns are made again in the new order: the header's own move is undone.
    const QSignalBlocker block(header);
    // Puts each section back to its own number. From {1, 2, 0}, moving section 0 from place 2 to
    // place 0 already gives {0, 1, 2}. The blocked signals keep these moves from posting another
    // order change.
    for (int j = 0; j < header->count(); ++j)
      if (header->logicalIndex(j) != j) header->moveSection(header->visualIndex(j), j);
  }
  RebuildColumns();
  model_->Refresh();
  DbWaitCursor wait;
  DbSaveColumnOrder(db_);
}

void CDbFrame::RefreshSearchColumns() {
  // Keeps the user's present choice by its column index, where FillColumnBox goes back to the
  // profile. If that column has left the box, findData gives -1 and the first entry is taken.
  const QVariant chosen = columnBox_->currentData();
  columnBox_->clear();
  const std::vector<DbColumn>& columns = db_.Columns();
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].visible && i != 2 && DbIsSearchableType(columns[i].type)) columnBox_->addItem(columns[i].label, int(i));
  columnBox_->setCurrentIndex(std::max(columnBox_->findData(chosen), 0));
}

void CDbFrame::SortByColumn(int listColumn) {
  QHeaderView* header = list_->horizontalHeader();
  const std::vector<DbColumn>& columns = db_.Columns();
  const int d = listColumn >= 0 && size_t(listColumn) < model_->Order().size() ? int(model_->Order()[size_t(listColumn)]) : -1;
  // The header moves its arrow by itself on a click. When the click is refused, this puts the
  // arrow back to the column the rows are really sorted by, or removes it.
  auto restore = [&] {
    int shown = -1;
    for (size_t n = 0; n < model_->Order().size(); ++n)
      if (columns[model_->Order()[n]].name == browser_.sortColumn) shown = int(n);
    header->setSortIndicator(shown, browser_.sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
  };
  if (!db_.IsOpen() || d < 0 || d == 2 || columns[size_t(d)].type == kTypeFile) {
    restore();
    return;
  }
  const QString name = columns[size_t(d)].name;
  // The first click on a column sorts ascending, a second descending, a third ascending again;
  // another column starts ascending.
  const bool descending = browser_.sortColumn == name && !browser_.sortDescending;
  header->setSortIndicator(listColumn, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  if (name == browser_.sortColumn && descending == browser_.sortDescending) return;
  browser_.sortColumn = name;
  browser_.sortDescending = descending;
  PostQuery(false);
}

// Carries the visible flags and order of the database columns over to the list, then sets widths
// and sort arrow. The model's order must be set first, since the widths are applied by list
// column.
void CDbFrame::RebuildColumns() {
  std::vector<size_t> order = DbOrderListColumns(db_.Columns());
  model_->SetOrder(order);
  ApplyColumnWidths();
  QHeaderView* header = list_->horizontalHeader();
  int shown = -1;
  for (size_t n = 0; n < order.size(); ++n)
    if (db_.Columns()[order[n]].name == browser_.sortColumn) shown = int(n);
  // The rows cannot stay sorted by a column that is not shown. AfterColumnsChanged notices the
  // cleared name and queries again.
  if (shown < 0) browser_.sortColumn.clear();
  header->setSortIndicator(shown, browser_.sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Turns the stored widths into pixels for the present window size. A section that really changes
// its width emits sectionResized, which ends an open edit with its value.
void CDbFrame::ApplyColumnWidths() {
  const int client = list_->contentsRect().width();
  const int scroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  for (size_t n = 0; n < model_->Order().size(); ++n)
    list_->setColumnWidth(int(n), DbWidthToPixels(db_.Columns()[model_->Order()[n]].width, client, scroll, logicalDpiX()));
}

int CDbFrame::RowsThatFit() const {
  const int rowHeight = list_->verticalHeader()->defaultSectionSize();
  const int height = list_->viewport()->height();
  // Counts whole rows only: 205 pixels with rows of 20 give 10. A viewport without height gives 0.
  return rowHeight > 0 ? std::max(height / rowHeight, 0) : 0;
}

// To be called after the browser has changed its page: it brings the list, the page box, the
// buttons and the status panes in line with it.
void CDbFrame::AfterPageChange() {
  // A new page ends the edit without its value.
  EndEdit(false);
  model_->Refresh();
  // The browser counts pages from 0, the box shows them from 1.
  goTo_->setText(QString::number(browser_.Page() + 1));
  const bool open = browser_.IsOpen();
  Action(kFirstPage)->setEnabled(open && browser_.Page() > 0);
  Action(kPreviousPage)->setEnabled(open && browser_.Page() > 0);
  Action(kNextPage)->setEnabled(open && browser_.Page() + 1 < browser_.PageCount());
  Action(kLastPage)->setEnabled(open && browser_.Page() + 1 < browser_.PageCount());
  UpdatePanes();
}

std::vector<int64_t> CDbFrame::SelectedCids() const {
  std::vector<int64_t> cids;
  QModelIndexList rows = list_->selectionModel()->selectedRows();
  // The selection model does not promise rows in list order, so they are sorted. Returning cids
  // instead of indexes lets the result outlive a refresh of the model.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& i : rows) cids.push_back(i.data(Qt::UserRole).toLongLong());
  return cids;
}

void CDbFrame::SelectAllRows() { list_->selectAll(); }

void CDbFrame::SelectNoRows() { list_->clearSelection(); }

// True for exactly one selected row that has images, with a report generator registered.
// BuildRowMenu uses it to enable the entries and ReportSelectedRow to guard itself.
bool CDbFrame::CanReportSelectedRow() const {
  const std::vector<int64_t> cids = SelectedCids();
  return cids.size() == 1 && !browser_.ItemsOf("CIMAGE", cids[0]).isEmpty() && context_ &&
         context_->registry.Service<core::ReportGenerator>();
}

void CDbFrame::ReportSelectedRow(const QString& templateName) {
  if (!CanReportSelectedRow()) return;
  core::StoredImageWindows* windows = context_->registry.Service<core::StoredImageWindows>();
  if (!windows) return;
  std::vector<PackedDib*> images;
  {
    DbWaitCursor wait;
    // The image identifiers are one text separated by semicolons. An image that cannot be read or
    // decoded is left out, and the report is made from the rest.
    for (const QString& id : browser_.ItemsOf("CIMAGE", SelectedCids()[0]).split(';', Qt::SkipEmptyParts)) {
      DbBlob blob;
      blob.identifier = id;
      if (!DbReadBlob(db_, blob) || blob.bytes.isEmpty()) continue;
      if (PackedDib* dib = windows->DecodeStoredImage(blob.bytes, blob.fileName)) images.push_back(dib);
    }
  }
  if (images.empty()) return;
  std::vector<core::MeasurementRecord> records;
  context_->registry.Service<core::ReportGenerator>()->Generate(images, records, templateName);
  // The decoded images belong to this method until here and go back to the service that made them,
  // after the report no longer needs them.
  for (PackedDib* dib : images) windows->FreeImage(dib);
}

void CDbFrame::ReportCommand(uint32_t id) {
  if (id == cmd::kCurrentReport) {
    ReportSelectedRow(QString());
    return;
  }
  const QStringList names = ReportTemplateNames();
  // Maps a command id to a template by its distance from the first id: first + 2 picks the third
  // name. The lower bound is tested before the subtraction, which would wrap in unsigned
  // arithmetic; ids beyond the present names are ignored.
  if (id >= cmd::kReportTemplateFirst && id <= cmd::kReportTemplateLast && id - cmd::kReportTemplateFirst < uint32_t(names.size()))
    ReportSelectedRow(names[qsizetype(id - cmd::kReportTemplateFirst)]);
}

void CDbFrame::OnRowDoubleClick(const QModelIndex& index) {
  if (!index.isValid() || size_t(index.column()) >= model_->Order().size()) return;
  const int64_t cid = index.data(Qt::UserRole).toLongLong();
  const size_t d = model_->Order()[size_t(index.column())];
  // The column decides: a double click on an attachment cell opens the attachment, elsewhere it
  // opens the row's images.
  if (db_.Columns()[d].type == kTypeFile) OpenAttachment(cid, d);
  else OpenRowImages(cid);
}

// The column is a database column here, not a list column; OnRowContextMenu translates it. Whether
// images and reports are offered depends on a single selected row.
void CDbFrame::BuildRowMenu(int64_t cid, int column) {
  delete rowMenu_;
  rowMenu_ = new QMenu(this);
  const std::vector<DbColumn>& columns = db_.Columns();
  const bool file = column >= 0 && columns[size_t(column)].type == kTypeFile;
  const bool hasItem = file && !browser_.ItemsOf(columns[size_t(column)].name, cid).isEmpty();
  const bool oneWithImages = SelectedCids().size() == 1 && !browser_.ItemsOf("CIMAGE", cid).isEmpty();
  auto add = [&](uint32_t id, const char* key, bool enabled, auto run) {
    QAction* a = rowMenu_->addAction(LoText(key));
    a->setData(id);
    a->setEnabled(enabled);
    connect(a, &QAction::triggered, this, run);
  };
  // Only the attachment entries use this; the lower bound keeps the conversion valid for a column
  // of -1.
  const size_t d = size_t(std::max(column, 0));
  if (file) {
    add(31654, "idm_31654", hasItem, [this, cid, d] { OpenAttachment(cid, d); });
    add(31657, "idm_31657", hasItem, [this, cid, d] { SaveAttachmentAs(cid, d); });
    rowMenu_->addSeparator();
    add(31655, "idm_31655", hasItem, [this, cid, d] { DeleteAttachment(cid, d); });
    // Enabled without an attachment too, because it can also put a first file into an empty cell.
    add(31656, "idm_31656", true, [this, cid, d] { ModifyAttachment(cid, d); });
    rowMenu_->addSeparator();
  }
  add(31658, "idm_31658", oneWithImages, [this, cid] { OpenRowImages(cid); });
  rowMenu_->addSeparator();
  const bool report = oneWithImages && CanReportSelectedRow();
  add(cmd::kCurrentReport, "idm_31516", report, [this] { ReportSelectedRow(QString()); });
  QMenu* templates = rowMenu_->addMenu(LoText("idm_report"));
  FillReportMenu(templates, report);
  // The template actions carry their command ids as data, so one connection serves the whole
  // submenu.
  connect(templates, &QMenu::triggered, this, [this](QAction* a) { ReportCommand(a->data().toUInt()); });
  rowMenu_->addSeparator();
  add(cmd::kEditCopy, "idm_57634", !SelectedCids().empty(), [this] { CopySelectedRows(); });
  // On an attachment cell the delete entry above concerns the attachment, so deleting rows is not
  // offered there.
  if (!file) add(30231, "idm_30231", !SelectedCids().empty(), [this] { DeleteSelectedRows(); });
}

void CDbFrame::OnRowContextMenu(const QPoint& pos) {
  const QModelIndex index = list_->indexAt(pos);
  if (!index.isValid() || size_t(index.column()) >= model_->Order().size()) return;
  BuildRowMenu(index.data(Qt::UserRole).toLongLong(), int(model_->Order()[size_t(index.column())]));
  rowMenu_->popup(list_->viewport()->mapToGlobal(pos));
}

void CDbFrame::OpenRowImages(int64_t cid) {
  const QString images = browser_.ItemsOf("CIMAGE", cid);
  if (images.isEmpty()) return;
  core::StoredImageWindows* windows = context_ ? context_->registry.Service<core::StoredImageWindows>() : nullptr;
  DbWaitCursor wait;
  for (const QString& id : images.split(';', Qt::SkipEmptyParts)) {
    DbBlob blob;
    blob.identifier = id;
    // An image that cannot be read does not keep the others from opening.
    if (!DbReadBlob(db_, blob) || blob.bytes.isEmpty()) continue;
    if (windows) windows->OpenStoredImage(blob.bytes, blob.fileName, blob.identifier);
  }
}

void CDbFrame::OpenAttachment(int64_t cid, size_t column) {
  if (column >= db_.Columns().size()) return;
  DbBlob blob;
  blob.identifier = browser_.ItemsOf(db_.Columns()[column].name, cid);
  if (blob.identifier.isEmpty()) return;
  const DbListRow* row = browser_.Row(cid);
  // The cell text serves as the file name. The row may no longer be on the page, which leaves the
  // name empty.
  const QString name = row ? row->cells[column] : QString();
  {
    DbWaitCursor wait;
    if (!DbReadBlob(db_, blob) || blob.bytes.isEmpty()) return;
  }
  QString path;
  // A copy that cannot be written is skipped without a message.
  if (DbWriteAttachmentCopy(blob.bytes, name, path)) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void CDbFrame::SaveAttachmentAs(int64_t cid, size_t column) {
  if (column >= db_.Columns().size()) return;
  DbBlob blob;
  blob.identifier = browser_.ItemsOf(db_.Columns()[column].name, cid);
  if (blob.identifier.isEmpty()) return;
  {
    DbWaitCursor wait;
    // Read before the dialog opens, so an attachment that cannot be read ends here without asking
    // for a file name.
    if (!DbReadBlob(db_, blob) || blob.bytes.isEmpty()) return;
  }
  const DbListRow* row = browser_.Row(cid);
  QFileDialog dialog(this);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setObjectName("saveAttachment");
  const QString name = DbAttachmentFileName(row ? row->cells[column] : QString());
  dialog.selectFile(name);
  const QString suffix = QFileInfo(name).suffix();
  // A name typed without an ending gets that of the attachment: "scan" becomes "scan.pdf" for a
  // PDF.
  if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString target = dialog.selectedFiles().front();
  // The length is passed along, so zero bytes in the content are kept. The result is an errno
  // value, which the message turns into text.
  const int err = win::WriteFileAtomic(target.toStdString(), std::string_view(blob.bytes.constData(), size_t(blob.bytes.size())));
  if (err != 0) ui::MessageBox(QString::fromLocal8Bit(strerror(err)), ui::Icon::Warning, ui::Buttons::Ok, this);
}

void CDbFrame::DeleteAttachment(int64_t cid, size_t column) {
  if (column >= db_.Columns().size() || browser_.ItemsOf(db_.Columns()[column].name, cid).isEmpty()) return;
  if (ui::MessageBox(LoText("ids_pddeletesure"), ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES) return;
  DbWaitCursor wait;
  // The row stays, only a cell changes, so the list is repainted without a reset and keeps its
  // selection.
  if (browser_.DeleteAttachment(cid, column)) model_->CellsChanged();
}

void CDbFrame::ModifyAttachment(int64_t cid, size_t column) {
  if (column >= db_.Columns().size() || db_.Columns()[column].type != kTypeFile) return;
  QFileDialog dialog(this);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setObjectName("modifyAttachment");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().front();
  DbBlob blob;
  if (!core::LoadFileToBuffer(blob, path)) return;
  // Only the bare name goes into the database, not the folder the file came from.
  blob.fileName = QFileInfo(path).fileName();
  DbWaitCursor wait;
  if (browser_.ReplaceAttachment(cid, column, blob)) model_->CellsChanged();
}

void CDbFrame::DeleteSelectedRows() {
  // Taken before the question is shown, so the rows counted in it are the ones deleted.
  const std::vector<int64_t> cids = SelectedCids();
  if (cids.empty()) return;
  const QString ask = cids.size() == 1 ? LoText("ids_deleteitem") : LoText("ids_deleteitems").arg(cids.size());
  if (ui::MessageBox(ask, ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES) return;
  {
    DbWaitCursor wait;
    if (!browser_.DeleteRows(cids)) return;
  }
  // Stays on the page and fetches again, so later rows can move into the gap.
  PostQuery(true);
}

void CDbFrame::CopySelectedRows() {
  QModelIndexList rows = list_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList lines;
  for (const QModelIndex& r : rows) {
    QStringList cells;
    // Copies the cells as the list shows them: visible columns in list order, separated by tabs,
    // one line per row, which spreadsheets can paste.
    for (int c = 0; c < model_->columnCount(); ++c) cells << model_->index(r.row(), c).data().toString();
    lines << cells.join('\t');
  }
  QGuiApplication::clipboard()->setText(lines.join('\n'));
}

void CDbFrame::UpdatePanes() {
  core::MainWindow* w = context_ ? context_->Window() : nullptr;
  if (!w) return;
  w->SetStatusPaneText(kPaneCount, browser_.CountText());
  w->SetStatusPaneText(kPanePage, browser_.PageText());
}

QWidget* CDbFrame::Editor() const { return delegate_->editor_.data(); }

// Opens an editor in a cell and gives it the focus. False when the cell is read-only, the database
// is closed, or this very cell is already being edited, in which case the running edit goes on.
bool CDbFrame::BeginEdit(const QModelIndex& index) {
  if (!index.isValid() || !(model_->flags(index) & Qt::ItemIsEditable) || !db_.IsOpen()) return false;
  if (Editor() && delegate_->index_ == index) return false;
  // The previous edit is written first. CommitCell repaints without resetting the model, so the
  // index for the new edit stays valid.
  EndEdit(true);
  list_->edit(index);
  if (QWidget* e = Editor()) e->setFocus();
  return Editor() != nullptr;
}

// Sends the same signals as an editor that ends by itself: commitData leads through setModelData
// to CommitCell, closeEditor removes the widget and clears editor_. The commit must come first,
// while the editor still exists.
void CDbFrame::EndEdit(bool commit) {
  QWidget* editor = Editor();
  if (!editor) return;
  if (commit) emit delegate_->commitData(editor);
  emit delegate_->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool CDbFrame::CommitCell(const QModelIndex& index, const QVariant& value) {
  const int d = model_->Descriptor(index.column());
  if (d < 0) return false;
  const int64_t cid = index.data(Qt::UserRole).toLongLong();
  QString shown;
  const DbEditResult r = browser_.EditCell(cid, size_t(d), value, shown);
  if (r == DbEditResult::kInvalid || r == DbEditResult::kOutOfRange) {
    // Posted, because this runs while an editor is being closed; a message box here would start
    // its own event loop in the middle of that. The type is packed into 16 bits and unpacked by
    // the handler in the constructor.
    ui::Post(this, kCellValueError, uint16_t(db_.Columns()[size_t(d)].type), r == DbEditResult::kOutOfRange ? 1 : 0);
    return false;
  }
  if (r != DbEditResult::kWritten) return false;
  // A repaint instead of a reset: other indexes, such as that of the next cell to edit, must
  // survive.
  model_->CellsChanged();
  return true;
}

bool CDbFrame::eventFilter(QObject* watched, QEvent* e) {
  if (watched == list_->horizontalHeader()->viewport() && e->type() == QEvent::MouseButtonRelease) OnHeaderEndTrack();
  if (watched == list_->viewport() && e->type() == QEvent::MouseButtonPress) {
    auto* m = static_cast<QMouseEvent*>(e);
    // Presses with Ctrl or Shift are left to the view, which extends the selection with them.
    if (m->button() == Qt::LeftButton && !(m->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) {
      const QModelIndex index = list_->indexAt(m->position().toPoint());
      if (index.isValid() && (model_->flags(index) & Qt::ItemIsEditable)) {
        if (Editor() && delegate_->index_ == index) return false;
        BeginEdit(index);
        // The press is used up, so the view's own handling of it does not run after the editor has
        // opened.
        return true;
      }
    }
  }
  if ((watched == findBox_ || watched == findBox_->lineEdit()) && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OnFind();
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

bool CDbFrame::event(QEvent* e) {
  if (HandleMessageEvent(e)) return true;
  // A change of parent is when the window is placed into its surroundings, so the tracking of its
  // activation is set up here and not in the constructor.
  if (e->type() == QEvent::ParentChange)
    core::FollowDocumentActivation(this, [this](bool active) {
      if (context_) context_->PostToMainWindow(msg::kKindDatabase, active ? 1 : 0, 0);
      // The main window lays out this kind's panes empty when that message arrives: fill them
      // after it, not before.
      if (active) QMetaObject::invokeMethod(this, [this] { UpdatePanes(); }, Qt::QueuedConnection);
    });
  return QWidget::event(e);
}

void CDbFrame::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Comes before the page change: if a width changes, an open edit is saved through
  // sectionResized, whereas AfterPageChange would drop its value.
  ApplyColumnWidths();
  const int rows = RowsThatFit();
  // Before the first query the browser is not open; the query handler then measures the rows
  // itself.
  if (rows != browser_.rowsPerPage && browser_.IsOpen()) {
    browser_.SetRowsPerPage(rows);
    AfterPageChange();
  }
}

void CDbFrame::SaveState() {
  // Closing and destruction both come here; the first call saves and later ones do nothing.
  if (saved_) return;
  saved_ = true;
  memory_.hasRange = true;
  // Stores what the boxes hold, not the bounds rounded to the minute; DbBoxValue rounds again in
  // the next window.
  memory_.from = fromBox_->dateTime();
  memory_.to = toBox_->dateTime();
  if (profile_) {
    QStringList history;
    for (int n = 0; n < findBox_->count(); ++n) history << findBox_->itemText(n);
    DbSaveFindHistory(*profile_, history);
  }
}

void CDbFrame::closeEvent(QCloseEvent* e) {
  SaveState();
  QWidget::closeEvent(e);
}

}  // namespace db
