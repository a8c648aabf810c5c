/*
 * Lets the user switch a camera's pseudo-colouring off, pick a numbered colour table or define a
 * custom range between two colours. InitControls() fills the list, and RefreshFromCamera() and
 * OnSettingsReloaded() copy the camera's options into the controls. In the other direction
 * TableSelected() and ColourChosen() write the user's choice to the camera. Both directions rely
 * on the order of the list: item 0 is off (option value 0), item 1 is custom (-1), and table k
 * sits at item k + 1.
 */
#include "app/camera/PseudoColourSection.h"

#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/imaging/PddllGradient.h"
#include "app/widgets/ColorButton.h"
#include "app/core/CameraOptions.h"
#include "platform/lokyra/Lokyra.h"
#include "sdk/include/ICam.h"

#include <QComboBox>

namespace {
constexpr int kFirst = 1349, kSecond = 1397, kBar = 1333;
// COLORREF holds red in its lowest byte, so these are pure red and an orange (red FF, green 80,
// blue 40).
constexpr COLORREF kFirstAutomatic = 0x0000FF, kSecondAutomatic = 0x4080FF;
const AnchorPair kPseudoColourAnchors[] = {
    {kIdListCombo, AnchorStretch}, {kFirst, AnchorStretch}, {kSecond, AnchorStretch}, {kBar, AnchorStretch}};
}  // namespace

bool CCameraPseudoDlg::BuildTemplate(int) {
  tableList = AddSectionCombo(this, kIdListCombo, 7, 5, 166, 12);
  // activated fires only for a choice made by the user, so setting the index while reading from
  // the camera does not write the option back.
  QObject::connect(tableList, &QComboBox::activated, this, [this](int) { TableSelected(); });
  AddSectionLabel(this, 0, "Start Color:", 7, 22, 50, 10);
  secondColor = new CColorButton(kSecondAutomatic, this);
  AddSectionLabel(this, 0, "End Color:", 7, 38, 50, 10);
  firstColor = new CColorButton(kFirstAutomatic, this);
  AddSectionLabel(this, 0, "Color Table:", 7, 54, 50, 10);
  gradient = new CPddllGradient(this);
  secondColor->setGeometry(DialogUnits(60, 20, 113, 13));
  firstColor->setGeometry(DialogUnits(60, 36, 113, 13));
  gradient->setGeometry(DialogUnits(7, 68, 166, 16));
  secondColor->setObjectName(QString::number(kSecond));
  firstColor->setObjectName(QString::number(kFirst));
  gradient->setObjectName(QString::number(kBar));
  firstColor->onColorChosen = [this](COLORREF) { ColourChosen(true); };
  secondColor->onColorChosen = [this](COLORREF) { ColourChosen(false); };
  AddAnchors(kPseudoColourAnchors, std::size(kPseudoColourAnchors));
  SizeSection(this, 180, 92);
  return true;
}

bool CCameraPseudoDlg::Usable() const { return SectionSdkCamera(state) && state->engineHandle; }

// Copies only the two colours; the bar's mode is set separately by the callers that change the
// table.
void CCameraPseudoDlg::ShowGradient() {
  gradient->startColor = firstColor->Color();
  gradient->endColor = secondColor->Color();
  gradient->update();
}

void CCameraPseudoDlg::InitControls() {
  firstColor->SetColor(kFirstAutomatic);
  secondColor->SetColor(kSecondAutomatic);
  ShowGradient();
  tableList->clear();
  tableList->addItem(LoText("ids_dis"));
  tableList->addItem(LoText("ids_custom"));
  // Tables are numbered from 1, after the two fixed entries, so table 1 becomes item 2. A change
  // of this order must be matched in OnSettingsReloaded() and TableSelected().
  for (int k = 1; k <= int(GetPseudoColorTableIds().size()); ++k)
    tableList->addItem(LoText(PseudoColorTextKey(k).toLatin1().constData()));
  tableList->setCurrentIndex(0);
  firstColor->setEnabled(false);
  secondColor->setEnabled(false);
}

// The controls are enabled together first; OnSettingsReloaded() then disables the colour buttons
// again unless the custom table is in use. In the reverse order they would stay enabled for the
// other tables.
void CCameraPseudoDlg::RefreshFromCamera() {
  const bool usable = Usable();
  for (int id : {kFirst, kSecond, kIdListCombo}) EnableSectionControl(this, id, usable);
  if (usable) OnSettingsReloaded(false);
}

void CCameraPseudoDlg::OnSettingsReloaded(bool) {
  if (!Usable()) return;
  ICam* cam = SectionSdkCamera(state);
  auto read = [cam](unsigned option, COLORREF automatic) {
    int v = int(automatic);
    // The default is set again on failure, in case the failed call changed v.
    if (FAILED(cam->get_Option(option, &v))) v = int(automatic);
    return COLORREF(v);
  };
  firstColor->SetColor(read(kOptionPseudoFirst, kFirstAutomatic));
  secondColor->SetColor(read(kOptionPseudoSecond, kSecondAutomatic));
  ShowGradient();
  // Stays 0 if the camera leaves it unset, which shows the list as switched off.
  int table = 0;
  cam->get_Option(kOptionPseudoTable, &table);
  const int items = tableList->count();
  if (table == -1) {
    tableList->setCurrentIndex(1);
  } else {
    // With three tables the list has five items: table 3 selects item 4, while table 4 would need
    // item 5 and clears the selection instead.
    tableList->setCurrentIndex(table == 0 ? 0 : table + 1 < items ? table + 1 : -1);
  }
  firstColor->setEnabled(table == -1);
  secondColor->setEnabled(table == -1);
  gradient->mode = table;
  gradient->update();
}

void CCameraPseudoDlg::ColourChosen(bool first) {
  // The colours matter only in custom mode, so a change under another entry is not sent.
  if (!Usable() || tableList->currentIndex() != 1) return;
  ICam* cam = SectionSdkCamera(state);
  ShowGradient();
  if (first) cam->put_Option(kOptionPseudoFirst, int(firstColor->Color()));
  else cam->put_Option(kOptionPseudoSecond, int(secondColor->Color()));
}

void CCameraPseudoDlg::TableSelected() {
  if (!Usable()) return;
  ICam* cam = SectionSdkCamera(state);
  const int item = tableList->currentIndex();
  int value;
  if (item == 1) {
    gradient->mode = -1;
    gradient->update();
    firstColor->setEnabled(true);
    secondColor->setEnabled(true);
    // Both colours are sent before the table option below, so the camera already has them when
    // custom mode is switched on.
    cam->put_Option(kOptionPseudoFirst, int(firstColor->Color()));
    cam->put_Option(kOptionPseudoSecond, int(secondColor->Color()));
    value = -1;
  } else {
    firstColor->setEnabled(false);
    secondColor->setEnabled(false);
    // Item 3 gives table 2; item 0, or no selection, gives 0 and turns the colouring off.
    value = item >= 1 ? item - 1 : 0;
    gradient->mode = value;
    gradient->update();
  }
  cam->put_Option(kOptionPseudoTable, value);
}

void RegisterPseudoColourSection(CameraSectionTable& table) {
  // The section does not use the two integers that the factory receives.
  table.Add("CCameraPseudoDlg", [](CameraControlState* s, int, int) { return new CCameraPseudoDlg(s); });
}
