// The toolbar customisation dialog (command 31174): a commands page that puts any command of
// the menus on the main toolbar and a keyboard page that assigns, removes and resets keys.
#pragma once

#include <QDialog>
#include <QKeySequence>

#include <QString>

#include <cstdint>
#include <map>

class CMainFrame;
class QComboBox;
class QKeySequenceEdit;
class QLabel;
class QListWidget;

class CMFCToolBarsCustomizeDialogEx : public QDialog {
 public:
  explicit CMFCToolBarsCustomizeDialogEx(CMainFrame* frame);

 private:
  void ShowKeysOfCommand();
  void ShowHolderOfNewKey();
  uint32_t KeyboardCommand() const;
  // The keys changed: the frame takes them and the profile keeps them.
  void KeysChanged();

  CMainFrame* frame_;
  QListWidget* categories_ = nullptr;
  QListWidget* commands_ = nullptr;
  QComboBox* keyCategory_ = nullptr;
  QListWidget* keyCommands_ = nullptr;
  QListWidget* currentKeys_ = nullptr;
  QKeySequenceEdit* newKey_ = nullptr;
  QLabel* assignedTo_ = nullptr;
  std::map<uint32_t, QString> captions_;  // every command of the menus, as the lists show it
};
