// The preferences page of the image formats: which formats the folder browser lists, and the
// save options of a format.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/widgets/PropertyPage.h"

class QPushButton;
class QTableWidget;

// The option dialogs of the SER, FITS and raw writers in defaults mode (bit depth 12), modal over
// `parent` (app/shell/FormatOptionDlgs.cpp).
void RunSerOptionsDialog(QWidget* parent);
void RunFitsOptionsDialog(QWidget* parent);
void RunRawOptionsDialog(QWidget* parent);

class CFilefmtPage : public CPropertyPage {
 public:
  // Takes a copy of the format table's browse flags.
  CFilefmtPage(bool astronomy, QWidget* parent = nullptr);
  // Writes the page's flags back into the format table.
  bool OnApply() override;

  QTableWidget* List() const { return list_; }
  QPushButton* OptionsButton() const { return options_; }
  bool Flag(size_t row) const { return row < flags_.size() && flags_[row]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  bool HasOptions(size_t row) const;
  void OpenOptions(int row);
  void UpdateOptionsButton();
  void ShowFlag(int row);

  bool astronomy_;
  std::vector<uint32_t> flags_;
  QTableWidget* list_;
  QPushButton* options_;
};
