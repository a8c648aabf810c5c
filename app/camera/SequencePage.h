// The trigger sheet's sequence page: the sequencer type, the list of exposure, gain and delay
// steps, the saved sequences behind the Preset button, and the programming of the camera's
// hardware sequencer on apply. Also its small dialogs: the delay entry, the sequence name and
// the management of saved sequences.
#pragma once

#include "app/camera/TriggerSheet.h"
#include "app/widgets/NameDlg.h"
#include "platform/ui/Message.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

class CMFCEditWithReturn;
class CUpDownCtrl;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;
class QToolButton;

// "1s250ms", "250ms", "2s".
QString FormatDelay(uint32_t ms);

// The colour rule of the step list: true when the cell's text is grey.
bool SequenceCellGrey(int row, int column, uint32_t sequencerType);

// Menu commands of the Preset button.
constexpr int kPresetSave = 30398, kPresetManage = 30399, kPresetFirst = 30400;

class CSequencePage : public CTriggerSheetPage, public ui::MessageTarget {
 public:
  explicit CSequencePage(CTriggerSheet* sheet);
  void OnInitDialog() override;
  bool OnApply() override;

  void FillStepList(const SequencerEntry& entry);
  void ResizeStepList(int n);
  // Fills entry's steps from the page; false after the message of the first bad field.
  bool CollectSequence(SequencerEntry& entry, bool allowEmpty);
  // Message 1125 (Return: 0) and the Number edit losing the focus (1).
  void OnNumberEntered(WPARAM source);
  void OnPresetMenu(int command);
  // Rebuilds the Preset menu's saved-sequence items (before it shows).
  void RefreshPresetMenu();
  void OnListDoubleClick(int row, int column);
  // Repaints the cells by the colour rule.
  void ApplyCellColours();

  int ExposureColumn() const { return 1; }
  int GainColumn() const { return gainSupported_ ? 2 : -1; }
  int DelayColumn() const { return gainSupported_ ? 3 : 2; }
  bool GainSupported() const { return gainSupported_; }
  const SequencerList& Saved() const { return saved_; }
  const std::vector<uint32_t>& ExposureCache() const { return exposures_; }
  const std::vector<uint32_t>& DelayCache() const { return delays_; }

  QComboBox* typeBox = nullptr;         // 1143
  CMFCEditWithReturn* number = nullptr; // 1039
  CUpDownCtrl* spin = nullptr;          // 1149
  QToolButton* preset = nullptr;        // 1092
  QMenu* presetMenu = nullptr;          // 561
  QTableWidget* list = nullptr;         // 1136

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void SetColumns();
  // The columns' shares of the list's width.
  void ResizeColumns();
  void SetRowTexts(int row);
  QString CellText(int row, int column) const;
  void SetCellText(int row, int column, const QString& text);

  bool gainSupported_ = false;
  std::vector<uint32_t> exposures_, delays_;
  SequencerList saved_;
};

// The delay before a step: seconds (1434) and milliseconds (1480).
class CDelayDlg : public QDialog {
 public:
  explicit CDelayDlg(uint32_t delay, QWidget* parent = nullptr);
  void accept() override;
  // Reads both edits; false after the message.
  bool ReadDelay();
  QLineEdit* seconds;
  QLineEdit* milliseconds;
  uint32_t delay;
};

// The name of a saved sequence: not empty, and not the name of another saved sequence.
class CSequenceNameDlg : public CNameDlg {
 public:
  CSequenceNameDlg(const QString& start, const SequencerList& saved, QWidget* parent = nullptr);
  void accept() override;

 private:
  QString start_;
  const SequencerList& saved_;
};

// Rename and remove saved sequences; OK stores the list.
class CSequenceManDlg : public QDialog {
 public:
  CSequenceManDlg(SequencerList list, Profile* profile, QWidget* parent = nullptr);
  void FillList();
  void OnRename();
  void OnRemove();
  void accept() override;
  const SequencerList& List() const { return list_; }

  QTableWidget* table;
  QPushButton* rename;
  QPushButton* remove;

 private:
  int SelectedRow() const;
  SequencerList list_;
  Profile* profile_;
};
