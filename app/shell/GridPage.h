// The grid page of the preferences sheet: grid line style, width and colour, and the reticule
// colour of the astronomy edition.
#pragma once

#include "app/widgets/PropertyPage.h"

class CColorButton;
class Profile;
class QComboBox;
class QWidget;

class CGridPage : public CPropertyPage {
 public:
  // `repaintRoot`: the window whose descendants repaint after Apply (the main frame).
  CGridPage(Profile* profile, bool astronomy, QWidget* repaintRoot, QWidget* parent = nullptr);
  bool OnApply() override;

  QComboBox* StyleCombo() const { return style_; }
  QComboBox* WidthCombo() const { return width_; }
  CColorButton* GridColour() const { return grid_; }
  CColorButton* ReticuleColour() const { return reticule_; }

 private:
  Profile* profile_;
  bool astronomy_;
  QWidget* repaintRoot_;
  QComboBox* style_;
  QComboBox* width_;
  CColorButton* grid_;
  CColorButton* reticule_;
};
