// The count result pane: the docked list of the active image's count result with its vertical
// toolbar (automatic count, object split, layouts, CSV export, global settings). It follows the
// document that is attached to it; the list reads its cells from a CountResultTable.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/count/CountResultTable.h"

class QAbstractTableModel;
class QAction;
class QTableView;
class QToolBar;

namespace core {
class ImageDocument;
}

namespace count {

class CountWindowsImpl;
class ResultModel;

class CCountResultPane : public QWidget {
 public:
  CCountResultPane(CountWindowsImpl& windows, QWidget* parent);
  ~CCountResultPane() override;

  // Attaches the document (null: detach) and loads its result.
  void SetActiveDocument(core::ImageDocument* document);
  // The document is going: detach when it is the attached one.
  void Release(core::ImageDocument& document);
  core::ImageDocument* Attached() const { return document_; }
  // Reloads the attached document's result; nothing without one.
  void LoadResult();
  // Refills the cells (the decimals or units changed).
  void FillList();
  // Item data of the selected rows, last row first.
  std::vector<int> SelectedObjects() const;

  void SwitchLayout(bool object);
  // Header click: a new column ascending first, the same column toggles.
  void OnHeaderClicked(int column);
  // Writes the CSV of the shown rows to the path; false (reported) when it cannot be written.
  bool ExportCsvTo(const QString& path);
  void ExportCsv();
  // The shown rows as a new workbook with the view's image under them, opened with the desktop's
  // spreadsheet program; false (reported) when it could not be written or opened.
  bool ExportSpreadsheet();
  // The workbook's cells and picture written to the path.
  bool WriteWorkbook(const QString& path);
  void OnGlobalSettings();
  void UpdateActions();
  // Column widths from the profile (only when the list's width changed, unless forced) and back.
  void LoadColumnWidths(bool force);
  void SaveColumnWidths();

  const CountResultTable& Table() const { return table_; }
  QTableView* List() const { return list_; }
  QToolBar* ToolBar() const { return toolbar_; }

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void BuildColumns();
  void ResetModel();
  void ApplyTexts();
  int Scenario() const;

  CountWindowsImpl& windows_;
  core::ImageDocument* document_ = nullptr;
  CountResultTable table_;
  ResultModel* model_;
  QTableView* list_;
  QToolBar* toolbar_;
  bool filling_ = false;
  bool widthsLoaded_ = false;
  bool applyingWidths_ = false;
  int lastClientWidth_ = -1;
};

}  // namespace count
