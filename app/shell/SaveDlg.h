// The save-as dialog: a file dialog with an "Option" button for the chosen format, which keeps
// the typed name's extension in step with the file type and returns the format's save options.
#pragma once

#include <QFileDialog>
#include <QStringList>

#include <cstdint>

#include "app/shell/RawLayout.h"
#include "platform/florix/Florix.h"

class QLineEdit;
class QPushButton;

// True when the extension equals the text after the first "." of one of the ";"-separated
// patterns (case-insensitive); an empty list matches everything.
bool ExtensionMatchesPatterns(const QString& extension, const QString& patterns);

class CSaveDlg : public QFileDialog {
 public:
  CSaveDlg(int bitDepth, const QString& initialName, QWidget* parent = nullptr);

  // The filter in the framework's "caption|patterns|...||" form and its number of types.
  void ParseFilterPatterns(const QString& filter, int typeCount);
  bool SelectTypeForExtension(const QString& extension);
  void SelectInitialType(const QString& defaultExtension);
  uint32_t GetSelectedFormat() const;
  QString GetAdjustedFileName() const;
  void OnTypeChange();
  void OnOptions();
  // 1 after Save, 2 after Cancel.
  int DoModal();
  // Save: a typed extension that one of the types lists chooses that type (and so the format
  // written); any other name gets the chosen type's extension appended.
  void accept() override;

  int FilterIndex() const { return filterIndex_; }  // 1-based type
  const QStringList& Patterns() const { return patterns_; }
  QLineEdit* FileNameEdit() const;

  int bitDepth;
  uint32_t formatId = 0;
  FlorixOptions options{};  // the image library's save options of the format
  // .tft compression, .tft ratio, 1, FITS compression, FITS zero padding.
  int32_t saveSettings[5] = {1, 100, 1, 0, 1};
  RawFileSettings rawOptions;
  QPushButton* optionButton;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  int SelectedTypeIndex() const;
  void FollowTypedExtension();
  QString TypeExtension(int index) const;
  QStringList captions_, patterns_;
  int filterIndex_ = 1;
  QString initialName_;
  bool laidOut_ = false;
};
