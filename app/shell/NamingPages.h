// The naming block shared by the capture pages (folder, subfolder, name format, prefix, file
// type, start number and a live sample of the next path) and the pages built on it: quick save,
// record, quick record, batch record, the astronomy capture page and the batch save dialog.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/widgets/PropertyPage.h"

class CMFCEditBrowseCtrlEx;
class CUpDownCtrl;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// An edit's text as an unsigned number; nothing when it is not one.
std::optional<uint32_t> UnsignedFieldValue(const QLineEdit* field);
// The number check of a page field: "ids_integerinvalid" or "ids_outofrange" (information box,
// focus on the field) or the value.
std::optional<uint32_t> CheckedFieldValue(QLineEdit* field, uint32_t lo, uint32_t hi);

class CNamingBlock : public QWidget {
 public:
  enum class SubList { Date, Target };
  struct Options {
    SubList subList = SubList::Date;
    bool fileType = true;  // the File Type list of format names
    bool sequence = false; // "The sequence begins with"
    int seqUpDownId = 1149;  // the start number's up-down
  };
  CNamingBlock(const Options& options, QWidget* parent = nullptr);

  // Initialisation: base folder, subfolder mode, name format, prefix, the file-type list and
  // the current type (the last item beginning with it is selected).
  void Init(const QString& base, int subMode, int nameFormat, const QString& prefix, const QStringList& types,
            const QString& currentType);
  // The prefix trimmed; "ids_filenr" with the focus on the field when it cannot be a name.
  std::optional<QString> CheckedPrefix();
  // Base text trimmed plus the subfolder of the Sub selection.
  QString Folder() const;
  // Recomputes the sample with this extension; nothing changes when the prefix is refused.
  // An empty extension leaves the name out.
  void UpdateSample(const QString& extension);
  // The start-number controls (check box, edit, up-down) on or off.
  void EnableNumbering(bool on);
  // Format id of the selected file type (0 unknown).
  uint32_t FileTypeFormatId() const;
  QString FileTypeText() const;

  CMFCEditBrowseCtrlEx* base;
  QComboBox* sub;
  QComboBox* nameFormat;
  QLineEdit* prefix;
  QComboBox* fileType = nullptr;
  QCheckBox* seqCheck = nullptr;
  QLineEdit* seqEdit = nullptr;
  CUpDownCtrl* seqUpDown = nullptr;
  QLineEdit* sample;
  // Any change of a naming field (the page recomputes its sample and marks itself modified).
  std::function<void(QWidget* source)> changed;

 private:
  Options options_;
};

// The subfolder lists and the name-format items.
QStringList SubfolderListItems(CNamingBlock::SubList list);
QStringList NameFormatItems();
// "dng (DNG)" and "raw (RAW)" (microscopy) or "fit (FITS)" (astronomy).
QStringList RawTypeList(bool astronomy);
// Format id of a list item or extension (its description cut off).
uint32_t FormatIdOfTypeText(QString text);
// The image library's main extension of a format id; empty when unknown.
QString LibraryExtension(uint32_t formatId);

class CQuickSavePage : public CPropertyPage {
 public:
  explicit CQuickSavePage(QWidget* parent = nullptr);
  bool OnApply() override;
  void UpdateSample();
  CNamingBlock* block;
  QComboBox* rawType;
  QCheckBox* rename;
  QLabel* tip;

 private:
  QString path_;
};

class CRecordPage : public CPropertyPage {
 public:
  explicit CRecordPage(QWidget* parent = nullptr);
  bool OnApply() override;
  void UpdateSample();
  CNamingBlock* block;
  QComboBox* fileType;
  QCheckBox* rename;
  QCheckBox* timeLimit;
  QLineEdit* timeEdit;
  CUpDownCtrl* timeUpDown;
  QCheckBox* frameLimit;
  QLineEdit* frameEdit;
  CUpDownCtrl* frameUpDown;
  QPushButton* option;

 private:
  QString folder_;
};

class CQuickRecordPage : public CPropertyPage {
 public:
  explicit CQuickRecordPage(QWidget* parent = nullptr);
  bool OnApply() override;
  QCheckBox* enable;
  QCheckBox* rename;
  QPushButton* fileNameOptions;
  QPushButton* directoryOptions;
  QLabel* tip;
};

class CBatchRecordDlg : public CPropertyPage {
 public:
  explicit CBatchRecordDlg(QWidget* parent = nullptr);
  bool OnApply() override;
  uint32_t number = 10, interval = 10;
  QLineEdit* numberEdit;
  QLineEdit* intervalEdit;
  CUpDownCtrl* numberUpDown;
  CUpDownCtrl* intervalUpDown;
};

class CAutoastroPage : public CPropertyPage {
 public:
  // captureFormat: 0 RGB24, 1 RAW, 2 RGB48.
  explicit CAutoastroPage(int captureFormat, QWidget* parent = nullptr);
  bool OnApply() override;
  void UpdateSample();
  CNamingBlock* block;
  QRadioButton* everyFrame;
  QRadioButton* timeSlot;
  QLineEdit* intervalEdit;
  CUpDownCtrl* intervalUpDown;
  QCheckBox* totalImages;
  QLineEdit* countEdit;
  CUpDownCtrl* countUpDown;

 private:
  int captureFormat_;
  QString folder_;
  int interval_, count_;
};

class CBatchSaveDlg : public QDialog {
 public:
  explicit CBatchSaveDlg(QWidget* parent = nullptr);
  void accept() override;
  void UpdateSample();
  CNamingBlock* block;
  // Read by the caller after OK.
  QString folder;
  bool numberingOn = false;
  uint32_t startNumber = 1;
};
