// The measurement options sheet: a list of page captions beside the pages (General, Length unit,
// Angle unit, Measurement list, Objects), each page built when first shown.
#pragma once

#include "app/measure/ui/MeasureOptionsSheet.h"

#include <QDialog>

#include <array>

class QListWidget;
class QStackedWidget;

class CDefOptionSheet : public QDialog {
 public:
  static constexpr int kPageCount = 5;

  CDefOptionSheet(int startPage, QWidget* parent = nullptr);

  // The page at index, built now if it was not yet.
  CMeasureOptionsPage* Page(int index);
  // The page if it was built, else null.
  CMeasureOptionsPage* BuiltPage(int index) const { return pages_[size_t(index)]; }
  int CurrentPage() const;
  void ShowPage(int index);
  // Applies every built page; false (the failing page shown) when one refuses.
  bool ApplyPages();
  // Tells every built page that the user's columns or scripts changed.
  void DefinitionsChanged();

  void accept() override;

 private:
  QListWidget* captions_;
  QStackedWidget* stack_;
  std::array<CMeasureOptionsPage*, kPageCount> pages_{};
};

// Width of the caption list: the widest caption (pixels) held to 64..256 at 96 DPI, plus the
// margins.
int SheetNavigationWidth(int widestCaption, int dpi);
// The caption of the Objects page: the short one when the long one outgrows both unit captions.
QString ObjectsPageCaption();

// Runs the sheet modally from the start page; after OK every layer set is drawn again.
void OpenMeasurementSettings(int startPage, QWidget* parent = nullptr);
