// The database window: the list of one page of stored records with its header, and along the
// bottom the paging buttons, the go-to box, the search column, the find box with its history and
// the time range. The queries run in the browser (DbBrowse.h); this file only shows them.
#pragma once

#include "app/db/DbBrowse.h"
#include "platform/ui/Message.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QWidget>

class Profile;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QTableView;
class QToolBar;
class QAction;
class QMenu;

namespace core {
struct AppContext;
}

namespace db {

// What a closing window leaves for the next one of the same process.
struct DbWindowMemory {
  bool hasRange = false;
  QDateTime from, to;
};

// The rows of the browser's page in the order of the list columns.
class DbListModel : public QAbstractTableModel {
 public:
  explicit DbListModel(DbBrowser& browser, QObject* parent = nullptr) : QAbstractTableModel(parent), browser_(browser) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // The descriptor of a list column; -1 for none.
  int Descriptor(int listColumn) const;
  // The descriptor index of each list column.
  const std::vector<size_t>& Order() const { return order_; }
  void SetOrder(std::vector<size_t> order);
  void Refresh();
  // Texts changed in place: rows and selection stay.
  void CellsChanged();

 private:
  DbBrowser& browser_;
  std::vector<size_t> order_;
};

class CDbFrame : public QWidget, public ui::MessageTarget {
 public:
  // Private messages of the window.
  static constexpr uint32_t kQuery = 1168;
  static constexpr uint32_t kCellValueError = 1169;

  CDbFrame(CDb& db, Profile* profile, DbWindowMemory& memory, QDate today, core::AppContext* context,
           QWidget* parent = nullptr);
  ~CDbFrame() override;

  DbBrowser& Browser() { return browser_; }
  QTableView* List() const { return list_; }
  QToolBar* ToolBar() const { return toolbar_; }
  QLineEdit* GoToBox() const { return goTo_; }
  QComboBox* ColumnBox() const { return columnBox_; }
  QComboBox* FindBox() const { return findBox_; }
  QDateTimeEdit* FromBox() const { return fromBox_; }
  QDateTimeEdit* ToBox() const { return toBox_; }
  QAction* Action(uint32_t id) const;
  DbListModel* Model() const { return model_; }

  void PostQuery(bool keepPage);
  // After the options changed the decimal places or the date layout: the time boxes take the
  // layout and the page is read again in the new forms.
  void ApplyDisplayOptions();
  void OnFind();
  void OnTimeRange();
  void SortByColumn(int listColumn);
  void RebuildColumns();
  void ApplyColumnWidths();
  // In-place editing: a click on an editable cell edits it (the selection stays); the value is
  // written when the edit ends with a change.
  bool BeginEdit(const QModelIndex& index);
  // Ends the current edit, writing it when commit is set.
  void EndEdit(bool commit);
  QWidget* Editor() const;
  // Writes an editor's value to its cell; refused input posts the cell value warning.
  bool CommitCell(const QModelIndex& index, const QVariant& value);

  // Column management from the header: the menu of a header column (-1: the empty part), the
  // width after a divider drag, the positions after a column drag.
  static constexpr uint32_t kColumnOrderChanged = 1171;
  QMenu* HeaderMenu(int listColumn);
  void OnHideColumn(int listColumn);
  void OnSelectColumns();
  void OnModifyColumn(int listColumn);
  void OnAddColumn();
  void OnDeleteColumn(int listColumn);
  void OnHeaderEndTrack();
  void OnColumnOrderChanged();
  void RefreshSearchColumns();
  // Where structure changes ask for the connection to be opened again.
  void SetModule(class DbModule* module) { module_ = module; }

  // Stored items and rows (the menu cell: a CID and a descriptor index).
  void OnRowDoubleClick(const QModelIndex& index);
  void OnRowContextMenu(const QPoint& pos);
  void OpenRowImages(int64_t cid);
  void OpenAttachment(int64_t cid, size_t column);
  void SaveAttachmentAs(int64_t cid, size_t column);
  void DeleteAttachment(int64_t cid, size_t column);
  void ModifyAttachment(int64_t cid, size_t column);
  void DeleteSelectedRows();
  // The selected rows' shown texts as tab-separated lines on the clipboard.
  void CopySelectedRows();
  std::vector<int64_t> SelectedCids() const;
  // Select All selects every row of the page, Select None clears the selection.
  void SelectAllRows();
  void SelectNoRows();
  // The report entries act on exactly one selected row with stored images: a report of those
  // images (no measurement rows), each read through the image library. An empty template
  // name uses the default choice.
  bool CanReportSelectedRow() const;
  void ReportSelectedRow(const QString& templateName);
  // Current Report (31516) or a template entry of the Report submenu (30650 on).
  void ReportCommand(uint32_t id);
  // The row menu of the last right click (1697 or 1702), kept until the next one.
  QMenu* RowMenu() const { return rowMenu_; }
  void BuildRowMenu(int64_t cid, int column);
  // Rows of the list's height.
  int RowsThatFit() const;
  // The texts of the panes 563 and 566 to the main window.
  void UpdatePanes();

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void BuildToolBar();
  void FillColumnBox();
  void ApplyTimeBoxLayout();
  void AfterPageChange();
  void SaveState();

  CDb& db_;
  Profile* profile_;
  DbWindowMemory& memory_;
  core::AppContext* context_;
  DbBrowser browser_;
  DbListModel* model_ = nullptr;
  QTableView* list_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QLineEdit* goTo_ = nullptr;
  QComboBox* columnBox_ = nullptr;
  QComboBox* findBox_ = nullptr;
  QDateTimeEdit* fromBox_ = nullptr;
  QDateTimeEdit* toBox_ = nullptr;
  std::vector<std::pair<uint32_t, QAction*>> actions_;
  QMenu* rowMenu_ = nullptr;
  QMenu* headerMenu_ = nullptr;
  class DbModule* module_ = nullptr;
  void ReopenLater();
  void AfterColumnsChanged(QString oldSort);
  class CellDelegate;
  CellDelegate* delegate_ = nullptr;
  QDateTime queriedFrom_, queriedTo_;
  bool saved_ = false;
};

// The display format of the date-time boxes by date layout.
QString DbTimeBoxFormat(int layout);

}  // namespace db
