/*
 * Builds settings pages over records held by the marker module and over a few profile values. Each
 * marker page fetches its record in the constructor, fills its controls from that copy, and in
 * OnApply writes the controls back into the copy, hands it to the module and sends a change code
 * to the active capture frame. Controls get their stored values before the signals that set the
 * modified flag are connected, so opening a page does not mark it as changed. The capture page
 * keeps no record and stores nothing until its DPI field parses. The sheet at the end shows both
 * marker pages beside a navigation list.
 */
#include "app/frame/OverlayPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "app/frame/Globals.h"
#include "app/widgets/ColorButton.h"
#include "app/core/Dpi.h"
#include "app/core/Profile.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"

namespace {

// COLORREF keeps red in the low byte and blue in the third, so these are red, yellow, green and
// blue in that order. Each goes to a colour button as its automatic colour.
constexpr COLORREF kMarkerAuto = 0x0000FF, kScaleAuto = 0x00FFFF, kDateAuto = 0x00FF00, kClarityAuto = 0xFF0000;

// The length limit counts characters and no validator is attached, so whoever reads the field must
// cope with text that is not a number.
QLineEdit* Field(QWidget* parent, const char* id, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(id);
  e->setMaxLength(maxLength);
  return e;
}

// A spin bound to its field: turning it writes the field.
QSpinBox* Spin(QWidget* parent, const char* id, QLineEdit* field, int lo, int hi) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(id);
  s->setRange(lo, hi);
  s->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  // The spin is narrow because the number is shown in the field beside it; only the arrows are
  // needed here.
  s->setFixedWidth(ScaleDpi(18));
  // The field is also the context object of the connection, so the lambda cannot run after the
  // field is destroyed. Since setText does not emit textEdited, listeners to that signal hear
  // typing but not the spin.
  QObject::connect(s, &QSpinBox::valueChanged, field, [field](int v) { field->setText(QString::number(v)); });
  return s;
}

// The pages store the current index of most of these lists, directly or shifted by one, so the
// order of the keys is part of the stored format. Reordering them changes what saved values mean.
QComboBox* Combo(QWidget* parent, const char* id, std::initializer_list<const char*> keys) {
  auto* c = new QComboBox(parent);
  c->setObjectName(id);
  for (const char* k : keys) c->addItem(LoText(k));
  return c;
}

// The records hold colours as int32_t while the button works with COLORREF; the cast here and the
// reverse one in OnApply keep the same 32 bits.
CColorButton* ColourButton(QWidget* parent, const char* id, COLORREF automatic, int32_t value) {
  auto* b = new CColorButton(automatic, parent);
  b->setObjectName(id);
  b->SetColor(COLORREF(value));
  return b;
}

}  // namespace

// The code tells the frame which settings changed: 1 for the marker geometry, 2 for the text
// overlay, 3 for the capture options. Without an active capture frame nothing is sent, and the
// settings already stored stay as they are.
void NotifyOverlayChanged(int what) {
  if (g_activeCaptureFrame) ui::Send(g_activeCaptureFrame, 1926, WPARAM(what), 0);
}

// ---- Marker geometry ---------------------------------------------------------------------------

CMarkerGeoPage::CMarkerGeoPage(QWidget* parent) : CPropertyPage(parent) {
  setObjectName("IDD_MARKERGEO");
  setWindowTitle(LoText("ids_markergeo"));
  // This must come before the controls are built, because the type, the scale flag and the colour
  // below are read from the record.
  marker_get_geo(&record_);
  auto* grid = new QGridLayout(this);
  type_ = Combo(this, "1143", {"ids_marker", "ids_markercross", "ids_rect", "ids_markercircle", "ids_markercr", "ids_markercc"});
  // A stored type outside 0..5 shows as the nearest entry, so 9 shows as 5. The record keeps the
  // stored value until OnApply.
  type_->setCurrentIndex(std::clamp(record_.type, 0, 5));
  grid->addWidget(type_, 0, 0, 1, 3);
  const char* sizeIds[4] = {"1077", "1084", "1090", "1094"};
  const char* spinIds[4] = {"1163", "1282", "1285", "1288"};
  const char* labelIds[4] = {"1104", "1108", "1112", "1262"};
  // All four size rows are created once, in grid rows 1 to 4. UpdateControls shows as many as the
  // type needs and names them, so the labels start empty.
  for (int i = 0; i < 4; ++i) {
    sizeLabels_[i] = new QLabel(this);
    sizeLabels_[i]->setObjectName(labelIds[i]);
    sizes_[i] = Field(this, sizeIds[i], 3);
    sizeSpins_[i] = Spin(this, spinIds[i], sizes_[i], 1, 100);
    grid->addWidget(sizeLabels_[i], 1 + i, 0);
    grid->addWidget(sizes_[i], 1 + i, 1);
    grid->addWidget(sizeSpins_[i], 1 + i, 2);
  }
  const char* offsetIds[2] = {"1275", "1279"};
  const char* offsetSpinIds[2] = {"1291", "1294"};
  const char* offsetKeys[2] = {"ids_markerx", "ids_markery"};
  for (int i = 0; i < 2; ++i) {
    offsets_[i] = Field(this, offsetIds[i], 2);
    offsetSpins_[i] = Spin(this, offsetSpinIds[i], offsets_[i], -50, 50);
    grid->addWidget(new QLabel(LoText(offsetKeys[i]), this), 5 + i, 0);
    grid->addWidget(offsets_[i], 5 + i, 1);
    grid->addWidget(offsetSpins_[i], 5 + i, 2);
  }
  rotationLabel_ = new QLabel(LoText("ids_rotate"), this);
  rotationLabel_->setObjectName("1321");
  rotation_ = Field(this, "1298", 3);
  rotationSpin_ = Spin(this, "1301", rotation_, 0, 360);
  grid->addWidget(rotationLabel_, 7, 0);
  grid->addWidget(rotation_, 7, 1);
  grid->addWidget(rotationSpin_, 7, 2);
  scale_ = new QCheckBox("Show the graduated scale", this);
  scale_->setObjectName("1059");
  // Bit 0 of the flags carries the graduated scale; OnApply writes the whole field back as 0 or 1.
  scale_->setChecked(record_.flags & 1);
  grid->addWidget(scale_, 8, 0, 1, 3);
  colour_ = ColourButton(this, "1071", kMarkerAuto, record_.colour);
  grid->addWidget(colour_, 9, 0);
  icon_ = new QLabel(this);
  icon_->setObjectName("1126");
  grid->addWidget(icon_, 0, 3, 4, 1);
  lokyra_dialog(this, "IDD_MARKERGEO");
  // Connected after the stored type is selected, so that selection does not set the modified flag.
  // The explicit UpdateControls call below does the first fill instead.
  connect(type_, &QComboBox::currentIndexChanged, this, [this] {
    UpdateControls();
    SetModified(true);
  });
  UpdateControls();
}

// Lays the page out for the selected type and refills the fields from record_, not from what they
// held before. Numbers typed since the last OnApply are therefore replaced when the type changes.
void CMarkerGeoPage::UpdateControls() {
  // One row per type and one column per element of record_.size; a null key hides that column.
  // What an element means depends on the type: the radius is size[0] for type 3 but size[2] for
  // type 5, where the cross takes the first two.
  static const char* const kLabels[6][4] = {
      {nullptr, nullptr, nullptr, nullptr},
      {"ids_markercrosswidth", "ids_markercrossheight", nullptr, nullptr},
      {"ids_markerrectwidth", "ids_markerrectheight", nullptr, nullptr},
      {"ids_markerradius", nullptr, nullptr, nullptr},
      {"ids_markercrosswidth", "ids_markercrossheight", "ids_markerrectwidth", "ids_markerrectheight"},
      {"ids_markercrosswidth", "ids_markercrossheight", "ids_markerradius", nullptr},
  };
  static const int kIcons[6] = {0, 226, 229, 225, 228, 227};
  // A combo without a selection returns -1; the clamp turns that into 0 and keeps both table
  // lookups in range.
  const int type = std::clamp(type_->currentIndex(), 0, 5);
  for (int i = 0; i < 4; ++i) {
    const char* key = kLabels[type][i];
    const bool shown = key != nullptr;
    sizeLabels_[i]->setText(shown ? LoText(key) : QString());
    sizeLabels_[i]->setVisible(shown);
    sizes_[i]->setVisible(shown);
    sizes_[i]->setEnabled(shown);
    sizeSpins_[i]->setVisible(shown);
    sizeSpins_[i]->setEnabled(shown);
    if (shown) {
      // Without the blocker, setValue would write the spin's clamped value into the field. The
      // field has to show the record's own number: a size of 150 leaves the spin at 100 and the
      // text at 150, which OnApply then stores unchanged.
      QSignalBlocker block(sizeSpins_[i]);
      sizeSpins_[i]->setValue(record_.size[i]);
      sizes_[i]->setText(QString::number(uint32_t(record_.size[i])));
    } else {
      sizes_[i]->clear();
    }
  }
  // Type 0 has no size rows, no offsets and no rotation, and its colour button is disabled.
  const bool any = type != 0;
  const int32_t offsets[2] = {record_.x, record_.y};
  for (int i = 0; i < 2; ++i) {
    offsets_[i]->setVisible(any);
    offsets_[i]->setEnabled(any);
    offsetSpins_[i]->setVisible(any);
    offsetSpins_[i]->setEnabled(any);
    if (any) {
      QSignalBlocker block(offsetSpins_[i]);
      offsetSpins_[i]->setValue(offsets[i]);
      offsets_[i]->setText(QString::number(offsets[i]));
    } else {
      offsets_[i]->clear();
    }
  }
  colour_->setEnabled(any);
  // Type 3 is left out because a plain circle looks the same at every angle.
  const bool rotates = type == 1 || type == 2 || type == 4 || type == 5;
  rotation_->setVisible(rotates);
  rotationSpin_->setVisible(rotates);
  rotationLabel_->setVisible(rotates);
  {
    QSignalBlocker block(rotationSpin_);
    // The record holds the rotation in thousandths of the number shown, so 45000 appears as 45.
    // The division drops any remainder.
    rotationSpin_->setValue(record_.rotation / 1000);
  }
  rotation_->setText(QString::number(record_.rotation / 1000));
  icon_->setText(kIcons[type] ? QString::number(kIcons[type]) : QString());
  icon_->setVisible(kIcons[type] != 0);
}

// Copies the controls into record_ and passes the whole record to the marker module before the
// frame is told, so the frame can already read the new values.
bool CMarkerGeoPage::OnApply() {
  const int type = std::clamp(type_->currentIndex(), 0, 5);
  record_.type = type;
  // For type 0 the size and offset fields are empty and would read as 0, so the record keeps its
  // old numbers. The loop asks isHidden rather than isVisible because this page may lie behind the
  // other one in the sheet: isVisible would then be false for every field, and no size would be
  // stored.
  if (type != 0) {
    // Sizes of hidden fields keep their values.
    for (int i = 0; i < 4; ++i)
      if (!sizes_[i]->isHidden()) record_.size[i] = int32_t(sizes_[i]->text().toUInt());
    record_.x = offsets_[0]->text().toInt();
    record_.y = offsets_[1]->text().toInt();
  }
  record_.colour = int32_t(colour_->Color());
  // The field is filled even while hidden, so types without a rotation write the record's value
  // back in whole steps: 45500 shows as 45 and is stored as 45000. With at most three characters
  // the product cannot exceed 999000, well inside int32_t.
  record_.rotation = int32_t(rotation_->text().toUInt() * 1000);
  record_.flags = scale_->isChecked() ? 1 : 0;
  marker_set_geo(&record_);
  NotifyOverlayChanged(1);
  return CPropertyPage::OnApply();
}

// ---- Text overlay --------------------------------------------------------------------------------

CMarkerTxtPage::CMarkerTxtPage(bool astronomy, QWidget* parent) : CPropertyPage(parent), astronomy_(astronomy) {
  setObjectName("IDD_MARKERTXT");
  setWindowTitle(LoText(astronomy ? "ids_video" : "ids_markertxt"));
  // The record is needed early, since the colour buttons below take their colours from it as they
  // are created.
  marker_get_txt(&record_);
  auto* form = new QFormLayout(this);
  position_ = Combo(this, "1143", {"ids_lefttop", "ids_righttop", "ids_leftbottom", "ids_rightbottom"});
  fontSize_ = Combo(this, "1147", {"ids_smallest", "ids_smaller", "ids_small", "ids_medium", "ids_large", "ids_larger", "ids_largest"});
  background_ = Combo(this, "1152", {"ids_overlaybgtrans", "ids_black", "ids_white"});
  weight_ = Combo(this, "1156", {"ids_fontweightnormal", "ids_fontweightbold", "ids_fontweightheavy"});
  date_ = new QComboBox(this);
  date_->setObjectName("1160");
  // Date samples of the current local time in the user's formats.
  const QLocale locale;
  // The time is taken once, so every sample in the list shows the same moment.
  const QDateTime now = QDateTime::currentDateTime();
  const QString shortDate = locale.toString(now.date(), QLocale::ShortFormat);
  const QString longDate = locale.toString(now.date(), QLocale::LongFormat);
  const QTime t = now.time();
  const QString clock = QString::asprintf("%02d:%02d:%02d", t.hour(), t.minute(), t.second());
  const QString sample = LoText("ids_sample");
  // The arg overload with several strings replaces all the markers in one pass, so a percent sign
  // inside a translated text or a date is not taken for another marker.
  auto dated = [&](const char* key, const QString& date) { return QString("%1 (%2: %3)").arg(LoText(key), sample, date); };
  auto timed = [&](const char* key, const QString& date) {
    return QString("%1 (%2: %3 %4)").arg(LoText(key), sample, date, clock);
  };
  // The second argument is the stored date type. The list order differs from the codes, so the
  // type must be looked up through the item data: the second entry has index 1 but stores 4.
  date_->addItem(LoText("ids_overlaydatenone"), 0);
  date_->addItem(dated("ids_overlaydateshort", shortDate), 4);
  date_->addItem(dated("ids_overlaydatelong", longDate), 5);
  date_->addItem(timed("ids_overlaydatetshort", shortDate), 1);
  date_->addItem(timed("ids_overlaydatetlong", longDate), 2);
  date_->addItem(timed("ids_overlaydate1", QString::asprintf("%04d-%02d-%02d", now.date().year(), now.date().month(),
                                                              now.date().day())),
                 3);
  dateColour_ = ColourButton(this, "1099", kDateAuto, record_.dateColour);
  clarity_ = new QCheckBox("Show", this);
  clarity_->setObjectName("1066");
  clarityColour_ = ColourButton(this, "1128", kClarityAuto, record_.clarityColour);
  form->addRow(position_);
  form->addRow(fontSize_);
  form->addRow(background_);
  form->addRow(weight_);
  auto* dateRow = new QHBoxLayout;
  dateRow->addWidget(date_, 1);
  dateRow->addWidget(dateColour_);
  form->addRow(dateRow);
  // The scale controls exist only outside astronomy mode. In astronomy mode their pointers stay
  // null from the class definition, and the code below tests scaleShown_ to decide whether the
  // group is there.
  if (!astronomy_) {
    scaleSize_ = Combo(this, "1690", {"ids_smallest", "ids_smaller", "ids_small", "ids_medium", "ids_large", "ids_larger", "ids_largest"});
    scaleShown_ = new QCheckBox("Show", this);
    scaleShown_->setObjectName("1059");
    magnification_ = new QCheckBox("Show magnification", this);
    magnification_->setObjectName("1172");
    scaleColour_ = ColourButton(this, "1297", kScaleAuto, record_.scaleColour);
    auto* scaleRow = new QHBoxLayout;
    scaleRow->addWidget(scaleShown_);
    scaleRow->addWidget(scaleSize_, 1);
    scaleRow->addWidget(scaleColour_);
    form->addRow(scaleRow);
    form->addRow(magnification_);
    scaleSize_->setCurrentIndex(std::clamp(record_.scaleSize, 0, 6));
    scaleShown_->setChecked(record_.scaleShown);
    magnification_->setChecked(record_.magnificationShown);
  }
  auto* clarityRow = new QHBoxLayout;
  clarityRow->addWidget(clarity_);
  clarityRow->addWidget(clarityColour_);
  form->addRow(clarityRow);
  lokyra_dialog(this, "IDD_MARKERTXT");

  // Positions are stored as 1 to 4 while the list counts from 0, so a stored 3 selects index 2.
  // OnApply adds the one back.
  position_->setCurrentIndex(std::clamp(record_.position - 1, 0, 3));
  fontSize_->setCurrentIndex(std::clamp(record_.fontSize, 0, 6));
  background_->setCurrentIndex(std::clamp(record_.background, 0, 2));
  weight_->setCurrentIndex(std::clamp(record_.fontWeight, 0, 2));
  // findData returns -1 for a code that is not in the list; max turns that into index 0, the entry
  // without a date.
  date_->setCurrentIndex(std::max(0, date_->findData(record_.dateType)));
  clarity_->setChecked(record_.clarityShown);
  UpdateStates();

  // Two handlers: the first only marks the page as modified, the second also refreshes which
  // controls are enabled. They are connected after the values are set, because currentIndexChanged
  // also fires for changes made by code.
  auto modified = [this] { SetModified(true); };
  auto changed = [this] {
    UpdateStates();
    SetModified(true);
  };
  for (QComboBox* c : {position_, fontSize_, background_, weight_}) connect(c, &QComboBox::currentIndexChanged, this, modified);
  connect(date_, &QComboBox::currentIndexChanged, this, changed);
  connect(clarity_, &QCheckBox::clicked, this, changed);
  if (scaleShown_) {
    connect(scaleShown_, &QCheckBox::clicked, this, changed);
    connect(scaleSize_, &QComboBox::currentIndexChanged, this, modified);
    connect(magnification_, &QCheckBox::clicked, this, modified);
  }
}

// Disables the controls that depend on an option that is off. Their values are kept, and OnApply
// stores them even while they are disabled.
void CMarkerTxtPage::UpdateStates() {
  if (scaleShown_) {
    const bool on = scaleShown_->isChecked();
    magnification_->setEnabled(on);
    scaleColour_->setEnabled(on);
    scaleSize_->setEnabled(on);
  }
  // Index 0 is the entry without a date, so its colour has nothing to apply to.
  dateColour_->setEnabled(date_->currentIndex() > 0);
  clarityColour_->setEnabled(clarity_->isChecked());
}

bool CMarkerTxtPage::OnApply() {
  record_.position = std::clamp(position_->currentIndex() + 1, 1, 4);
  record_.fontSize = std::clamp(fontSize_->currentIndex(), 0, 6);
  record_.background = std::clamp(background_->currentIndex(), 0, 2);
  record_.fontWeight = std::clamp(weight_->currentIndex(), 0, 2);
  // Stores the code attached to the entry, not its position in the list; all six codes lie in
  // 0..5.
  record_.dateType = std::clamp(date_->currentData().toInt(), 0, 5);
  record_.dateColour = int32_t(dateColour_->Color());
  record_.clarityColour = int32_t(clarityColour_->Color());
  // Without the scale controls the scale is switched off explicitly, while its stored colour and
  // size stay as they were read.
  if (scaleShown_) {
    record_.scaleColour = int32_t(scaleColour_->Color());
    record_.scaleShown = scaleShown_->isChecked() ? 1 : 0;
    record_.scaleSize = std::clamp(scaleSize_->currentIndex(), 0, 6);
  } else {
    record_.scaleShown = 0;
  }
  record_.clarityShown = clarity_->isChecked() ? 1 : 0;
  // The null test comes first because the check box is missing in astronomy mode, where 0 is
  // stored.
  record_.magnificationShown = magnification_ && magnification_->isChecked() ? 1 : 0;
  marker_set_txt(&record_);
  NotifyOverlayChanged(2);
  return CPropertyPage::OnApply();
}

// ---- Capture options ---------------------------------------------------------------------------

CCapturePage::CCapturePage(QWidget* parent) : CPropertyPage(parent) {
  setObjectName("IDD_CAPTURE");
  setWindowTitle(LoText("ids_capture"));
  auto* form = new QFormLayout(this);
  measurement_ = Combo(this, "1143", {"ids_merge", "ids_yes", "ids_no"});
  // The list index is the stored value itself: 0 merge, 1 yes, 2 no. With nothing stored, the
  // default 1 selects yes.
  measurement_->setCurrentIndex(std::clamp(EnvProfileInt("Settings", "CaptureWithMeasurement", 1), 0, 2));
  form->addRow("Capture with Measurement:", measurement_);
  dpi_ = Field(this, "1041", 10);
  // The profile holds a signed int but the field shows it unsigned, so a stored -1 appears as
  // 4294967295. That is ten digits, exactly the length the field allows, and OnApply casts it
  // back.
  dpi_->setText(QString::number(uint32_t(EnvProfileInt("Settings", "CaptureDPI", 0))));
  auto* dpiRow = new QHBoxLayout;
  dpiRow->addWidget(dpi_, 1);
  dpiRow->addWidget(Spin(this, "1149", dpi_, 0, 2147483647));
  form->addRow("Set the DPI of the captured image to:", dpiRow);
  // Adds a check box on its own row. The clicked signal comes from the user and not from
  // setChecked, so the initial state does not mark the page as modified.
  auto check = [&](const char* id, const QString& text, bool on) {
    auto* c = new QCheckBox(text, this);
    c->setObjectName(id);
    c->setChecked(on);
    form->addRow(c);
    connect(c, &QCheckBox::clicked, this, [this] { SetModified(true); });
    return c;
  };
  // This option lives in the marker module, not in the profile, so it is read and written through
  // the module's own calls.
  marker_ = check("1059", "Capture with Marker and Watermark", marker_get_captureafter() != 0);
  grid_ = check("1067", "Capture with grids", EnvProfileInt("Settings", "CaptureWithGrid", 0));
  focusNew_ = check("1069", LoText("ids_fnew"), EnvProfileInt("Settings", "FousNew", 1));
  mono_ = check("1066",
                "Save captured images of monochrome cameras as single channel (gray scale image) files",
                EnvProfileInt("Settings", "CaptureMono", 1));
  rgb48_ = check("1172", "Automatically set the capture format to RGB48 when the bitdepth is greater than 8",
                 EnvProfileInt("Settings", "CaptureRGB48", 1));
  lokyra_dialog(this, "IDD_CAPTURE");
  connect(measurement_, &QComboBox::currentIndexChanged, this, [this] { SetModified(true); });
  connect(dpi_, &QLineEdit::textEdited, this, [this] { SetModified(true); });
}

bool CCapturePage::OnApply() {
  bool ok = false;
  // The conversion fails for empty text, for anything but digits and for numbers above 4294967295.
  // The check comes before every write, so a refused page has stored nothing, and returning false
  // keeps the calling sheet open.
  const uint32_t dpi = dpi_->text().trimmed().toUInt(&ok);
  if (!ok) {
    dpi_->setFocus();
    ui::MessageBox(LoText("ids_integerinvalid"), ui::Icon::Information);
    return false;
  }
  // Without a profile the values are not saved, but the marker option and the notification below
  // still go through. Each key must match the one the constructor reads, including its spelling.
  if (Profile* p = Env().profile) {
    p->WriteInt("Settings", "CaptureDPI", int(dpi));
    p->WriteInt("Settings", "CaptureWithMeasurement", measurement_->currentIndex());
    p->WriteInt("Settings", "CaptureWithGrid", grid_->isChecked() ? 1 : 0);
    p->WriteInt("Settings", "FousNew", focusNew_->isChecked() ? 1 : 0);
    p->WriteInt("Settings", "CaptureMono", mono_->isChecked() ? 1 : 0);
    p->WriteInt("Settings", "CaptureRGB48", rgb48_->isChecked() ? 1 : 0);
  }
  marker_set_captureafter(marker_->isChecked() ? 1 : 0);
  NotifyOverlayChanged(3);
  return CPropertyPage::OnApply();
}

// ---- The overlay sheet -------------------------------------------------------------------------

CVideoOverlaySheet::CVideoOverlaySheet(QWidget* parent) : QDialog(parent) {
  setObjectName("CVideoOverlaySheet");
  setWindowTitle(LoText("ids_videooverlay"));
  nav_ = new QListWidget(this);
  nav_->setObjectName("navigation");
  stack_ = new QStackedWidget(this);
  text_ = new CMarkerTxtPage(Env().astronomy, stack_);
  geo_ = new CMarkerGeoPage(stack_);
  // The order here fixes both the list rows and the stack indexes, which must agree because the
  // row number is used directly as the stack index. The casts give the list one common pointer
  // type.
  for (CPropertyPage* p : {static_cast<CPropertyPage*>(text_), static_cast<CPropertyPage*>(geo_)}) {
    stack_->addWidget(p);
    nav_->addItem(p->windowTitle());
  }
  // The width is measured from the list items, so this has to follow the loop that adds them.
  nav_->setFixedWidth(NavigationWidth());
  // The stack already shows its first page, so selecting row 0 before the connection is made
  // leaves the two in step.
  nav_->setCurrentRow(0);
  connect(nav_, &QListWidget::currentRowChanged, stack_, &QStackedWidget::setCurrentIndex);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CVideoOverlaySheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CVideoOverlaySheet::reject);
  // Apply runs both pages whatever the first one returns, and the sheet stays open. In accept a
  // refusal by the text page stops the geometry page from being applied.
  connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] {
    text_->OnApply();
    geo_->OnApply();
  });
  auto* body = new QHBoxLayout;
  body->addWidget(nav_);
  body->addWidget(stack_, 1);
  auto* root = new QVBoxLayout(this);
  root->addLayout(body, 1);
  root->addWidget(buttons);
}

// The widest caption, at least 64 pixels and at most 256 scaled ones, plus a margin. If ScaleDpi
// returns its argument, a caption of 100 gives 100 + 8 + 20 = 128.
int CVideoOverlaySheet::NavigationWidth() const {
  const QFontMetrics fm(font());
  int widest = 64;
  for (int i = 0; i < nav_->count(); ++i) widest = std::max(widest, fm.horizontalAdvance(nav_->item(i)->text()));
  return std::min(widest, ScaleDpi(256)) + ScaleDpi(8) + 20;
}

void CVideoOverlaySheet::accept() {
  // If the geometry page refuses, the sheet stays open but the text page's settings have already
  // been applied; Cancel does not take them back.
  if (text_->OnApply() && geo_->OnApply()) QDialog::accept();
}
