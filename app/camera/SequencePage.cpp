/*
 * Lets the user edit a list of exposure steps, each with an exposure, an optional gain and a
 * delay, and applies it to the frame's sequencer and, where supported, to the camera. The number
 * box and its spinner set the row count; ResizeStepList keeps the table and the exposure and delay
 * vectors at that length, while gains live only in the cell texts. CollectSequence checks all this
 * and turns it into an entry, both for OnApply and for saving a preset. Presets are kept in the
 * profile, and the helper dialogs enter delays and name, rename or remove presets.
 */
#include "app/camera/SequencePage.h"

#include "app/camera/ExposureDialogs.h"
#include "app/camera/ExposureText.h"
#include "app/widgets/ControlId.h"
#include "app/core/Dpi.h"
#include "app/widgets/EditWithReturn.h"
#include "app/widgets/NumEdit.h"
#include "app/core/Profile.h"
#include "app/widgets/UpDownField.h"
#include "app/core/CameraOptions.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {

constexpr UINT kNumberEntered = 1125;
// The step index is combined by OR with an option code in OnApply; with at most 255 steps the
// highest index is 254, which fits in eight bits.
constexpr int kMaxSteps = 255;
// An exposure range whose maximum reaches this value is edited in CExposureTimeSecDlg instead of
// CExposureTimeDlg.
constexpr uint32_t kLongExposure = 10000000;

// Focus moves before the modal box opens, so the user is back in the offending field once it
// closes. Pass null when the problem is in a table cell and no field should take the focus.
void SequenceInform(QWidget* focus, const char* key, QWidget* parent) {
  if (focus) focus->setFocus();
  ui::MessageBox(LoText(key), ui::Icon::Information, ui::Buttons::Ok, parent);
}

// Shared by the step list and the preset manager. Cells cannot be typed into; values change only
// through code and the dialogs it opens.
QTableWidget* MakeList(QWidget* parent, int id) {
  auto* t = WithControlId(new QTableWidget(parent), id);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setShowGrid(true);
  t->verticalHeader()->hide();
  t->setWordWrap(false);
  return t;
}

QString Entry16(const std::u16string& s) { return QString::fromStdU16String(s); }

}  // namespace

// Leaves out a part that is zero, except that zero itself gives "0ms". For example 250 gives
// "250ms", 2000 gives "2s" and 1500 gives "1s500ms".
QString FormatDelay(uint32_t ms) {
  const uint32_t s = ms / 1000, r = ms % 1000;
  if (s == 0) return QString::asprintf("%ums", r);
  if (r == 0) return QString::asprintf("%us", s);
  return QString::asprintf("%us%ums", s, r);
}

// Decides the text colour only. OnListDoubleClick does not ask it, so steps can be prepared while
// the sequence is disabled and the cells look grey.
bool SequenceCellGrey(int row, int column, uint32_t type) {
  // Row 0 is the camera's own exposure and gain (without gain: exposure and delay).
  if (row == 0 && (column == 1 || column == 2)) return true;
  if (type == kSequencerDisabled) return column != 0;
  if (type == kSequencerHardware) return column == 3;
  return false;
}

// ---- page -----------------------------------------------------------------------------------------

CSequencePage::CSequencePage(CTriggerSheet* sheet) : CTriggerSheetPage(sheet, "1713", LoText("ids_squ")) {
  const TriggerSheetArgs& a = sheet->Args();
  // Settled once from the camera and then used for the column layout, the checks and the camera
  // writes. Without a camera it is false, and the list has three columns instead of four.
  gainSupported_ = a.camera && a.camera->query_Value("issupportgain") != 0;
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("Type:", this), 0, 0);
  typeBox = WithControlId(new QComboBox(this), 1143);
  grid->addWidget(typeBox, 0, 1);
  grid->addWidget(new QLabel("Number:", this), 0, 2);
  number = WithControlId(new CMFCEditWithReturn(kNumberEntered, this), 1039);
  grid->addWidget(number, 0, 3);
  spin = WithControlId(new CUpDownCtrl(number, true, this), 1149);
  grid->addWidget(spin, 0, 4);
  preset = WithControlId(new QToolButton(this), 1092);
  preset->setText("Preset");
  preset->setPopupMode(QToolButton::InstantPopup);
  presetMenu = new QMenu(preset);
  presetMenu->setObjectName("561");
  QAction* save = presetMenu->addAction("&Save...");
  save->setData(kPresetSave);
  save->setProperty("lokyraKey", "IDR_SEQUENCE.30398");
  QAction* manage = presetMenu->addAction("&Management...");
  manage->setData(kPresetManage);
  manage->setProperty("lokyraKey", "IDR_SEQUENCE.30399");
  presetMenu->addSeparator();
  preset->setMenu(presetMenu);
  grid->addWidget(preset, 0, 5);
  list = MakeList(this, 1136);
  grid->addWidget(list, 1, 0, 1, 6);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  // The message parameter says how the number was entered: 0 lets OnNumberEntered complain about
  // bad input, another value keeps it quiet.
  OnMessage(kNumberEntered, [this](ui::MessageEvent& m) -> LRESULT {
    OnNumberEntered(m.wParam);
    return 0;
  });
  number->installEventFilter(this);
  // Keeps the spinner in step with typed text, so its arrows go on from the typed number. Text
  // that is no number, or is above 255, leaves the spinner where it was.
  connect(number, &QLineEdit::textChanged, this, [this](const QString& text) {
    uint32_t v = 0;
    if (ReadUnsignedText(text.trimmed(), v) && v <= kMaxSteps) spin->SetPos(int(v));
  });
  spin->onScroll = [this](int position) {
    ResizeStepList(position);
    SetModified();
  };
  connect(presetMenu, &QMenu::aboutToShow, this, [this] { RefreshPresetMenu(); });
  // Actions without data, which carry no command number, are ignored.
  connect(presetMenu, &QMenu::triggered, this, [this](QAction* a) {
    if (a->data().isValid()) OnPresetMenu(a->data().toInt());
  });
  connect(typeBox, &QComboBox::currentIndexChanged, this, [this] {
    SetModified();
    ApplyCellColours();
  });
  connect(list, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) { OnListDoubleClick(row, column); });
}

// Messages registered with OnMessage are handled first; what they do not take goes on to the
// normal Qt handling.
bool CSequencePage::event(QEvent* e) {
  if (HandleMessageEvent(e)) return true;
  return CTriggerSheetPage::event(e);
}

// The columns are created in OnInitDialog, so resizes that arrive earlier have nothing to lay out.
void CSequencePage::resizeEvent(QResizeEvent* e) {
  CTriggerSheetPage::resizeEvent(e);
  if (Initialised()) ResizeColumns();
}

// Leaving the box commits the number like entering it does, but with source 1, so a bad value
// raises no message box while the focus is moving. The event itself is passed on, not consumed.
bool CSequencePage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == number && e->type() == QEvent::FocusOut) OnNumberEntered(1);
  return CTriggerSheetPage::eventFilter(watched, e);
}

void CSequencePage::OnInitDialog() {
  const TriggerSheetArgs& a = Sheet()->Args();
  lokyra_dialog(this, "IDD_SEQUENCEPAGE");
  if (a.profile) saved_ = LoadSavedSequences(*a.profile);
  // Three digits are enough for 255 but also let 256 to 999 through, so the range still has to be
  // checked when the number is used.
  number->setMaxLength(3);
  spin->SetRange(0, kMaxSteps);
  // Filling the box would otherwise emit currentIndexChanged and mark the page as modified before
  // the user has touched it. The colours that this signal would have updated are set at the end of
  // the method.
  const QSignalBlocker quiet(typeBox);
  typeBox->clear();
  // The index in this box is used directly as the sequencer type, so the order of the items must
  // match the type constants.
  typeBox->addItems({LoText("ids_dis"), LoText("ids_plan")});
  if (a.hardwareSequencer) typeBox->addItem(LoText("ids_hw"));
  const uint32_t type = a.sequencer ? a.sequencer->type : 0;
  // Clamps a stored type that this camera does not offer. With two items and a stored type of 2,
  // index 1 is selected.
  typeBox->setCurrentIndex(int(std::min<uint32_t>(type, uint32_t(typeBox->count() - 1))));
  SetColumns();
  if (a.sequencer && !a.sequencer->current.steps.empty()) FillStepList(a.sequencer->current);
  ApplyCellColours();
}

void CSequencePage::SetColumns() {
  QStringList heads = {LoText("ids_index"), LoText("ids_expti")};
  if (gainSupported_) heads << LoText("ids_gain");
  heads << LoText("ids_delay");
  list->setColumnCount(int(heads.size()));
  list->setHorizontalHeaderLabels(heads);
  ResizeColumns();
}

// The percentages add up to 100 in both layouts, and the exposure column gives up room for a
// margin and the vertical scroll bar. With gain and a width of 400 the columns get 60, 160 less
// margin and scroll bar, 80 and 100.
void CSequencePage::ResizeColumns() {
  const int width = list->viewport()->width();
  const int scroll = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int exposure = (gainSupported_ ? width * 40 : width * 50) / 100 - ScaleDpi(8) - scroll;
  if (gainSupported_) {
    list->setColumnWidth(0, width * 15 / 100);
    list->setColumnWidth(1, exposure);
    list->setColumnWidth(2, width * 20 / 100);
    list->setColumnWidth(3, width * 25 / 100);
  } else {
    list->setColumnWidth(0, width * 20 / 100);
    list->setColumnWidth(1, exposure);
    list->setColumnWidth(2, width * 30 / 100);
  }
}

QString CSequencePage::CellText(int row, int column) const {
  const QTableWidgetItem* item = list->item(row, column);
  return item ? item->text() : QString();
}

// Creates the item on first use; the table owns it from then on. The alignment is set only at
// creation, with the index to the left and values to the right.
void CSequencePage::SetCellText(int row, int column, const QString& text) {
  QTableWidgetItem* item = list->item(row, column);
  if (!item) {
    item = new QTableWidgetItem;
    item->setTextAlignment(column == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
    list->setItem(row, column, item);
  }
  item->setText(text);
}

// Row number, and "Current" in row 0's exposure and gain cells.
void CSequencePage::SetRowTexts(int row) {
  // Gives every cell an item, because ApplyCellColours skips cells without one. Cells that already
  // have an item keep their text, so calling this again does not wipe entered values.
  for (int c = 0; c < list->columnCount(); ++c)
    if (!list->item(row, c)) SetCellText(row, c, QString());
  SetCellText(row, 0, QString::asprintf("%d", row + 1));
  if (row == 0) {
    SetCellText(0, ExposureColumn(), LoText("ids_current"));
    if (gainSupported_) SetCellText(0, GainColumn(), LoText("ids_current"));
  }
}

// Replaces the whole list with the entry's steps. Used for the frame's current sequence at
// start-up and for a preset picked from the menu.
void CSequencePage::FillStepList(const SequencerEntry& entry) {
  const int n = int(entry.steps.size());
  number->setText(QString::number(n));
  exposures_.resize(size_t(n), 0);
  delays_.resize(size_t(n), 0);
  // Going through zero rows drops all old items. Without it, a step with a zero value would go on
  // showing the previous sequence's text, since zeros are not written below.
  list->setRowCount(0);
  list->setRowCount(n);
  for (int a = 0; a < n; ++a) {
    const SequencerStep& s = entry.steps[size_t(a)];
    SetRowTexts(a);
    // Row 0 stands for the camera's own exposure and gain, so its cells keep the "Current" text
    // and only its delay is taken from the entry.
    if (a > 0) {
      exposures_[size_t(a)] = s.exposure;
      if (s.exposure) SetCellText(a, ExposureColumn(), FormatExposureTime(s.exposure));
      if (gainSupported_ && s.gain) SetCellText(a, GainColumn(), QString::asprintf("%u", s.gain));
    }
    delays_[size_t(a)] = s.delay;
    if (s.delay) SetCellText(a, DelayColumn(), FormatDelay(s.delay));
  }
  ApplyCellColours();
}

// Keeps the rows and both vectors at the same length n. Shrinking discards the tail for good:
// going from 5 rows to 3 and back to 5 gives two blank rows with zero values, while the first
// three are kept. Zero or less empties everything.
void CSequencePage::ResizeStepList(int n) {
  while (list->rowCount() > std::max(n, 0)) list->removeRow(list->rowCount() - 1);
  if (n <= 0) {
    exposures_.clear();
    delays_.clear();
    return;
  }
  exposures_.resize(size_t(n), 0);
  delays_.resize(size_t(n), 0);
  while (list->rowCount() < n) {
    const int row = list->rowCount();
    list->insertRow(row);
    SetRowTexts(row);
  }
  SetRowTexts(0);
  ApplyCellColours();
}

void CSequencePage::ApplyCellColours() {
  // An empty box reports index -1, which is treated as type 0.
  const uint32_t type = uint32_t(std::max(typeBox->currentIndex(), 0));
  const QBrush grey = palette().brush(QPalette::Disabled, QPalette::Text);
  const QBrush normal = palette().brush(QPalette::Active, QPalette::Text);
  for (int r = 0; r < list->rowCount(); ++r)
    for (int c = 0; c < list->columnCount(); ++c)
      if (QTableWidgetItem* item = list->item(r, c))
        item->setForeground(SequenceCellGrey(r, c, type) ? grey : normal);
}

// Accepts 0 to 255 and resizes the list. Anything else leaves the list as it was, and a message
// appears only for source 0, with separate texts for a number out of range and for text that is no
// number.
void CSequencePage::OnNumberEntered(WPARAM source) {
  uint32_t v = 0;
  const bool isNumber = ReadUnsignedText(number->text().trimmed(), v);
  if (isNumber && v <= kMaxSteps) {
    ResizeStepList(int(v));
    SetModified();
    return;
  }
  if (source == 0) SequenceInform(number, isNumber ? "ids_outofrange" : "ids_integerinvalid", window());
}

// Checks the page and builds the steps from it. The entry is cleared first and filled only after
// all rows pass, so on failure it holds no steps. The first problem found ends the check, mostly
// with a message.
bool CSequencePage::CollectSequence(SequencerEntry& entry, bool allowEmpty) {
  entry.steps.clear();
  uint32_t n = 0;
  const bool isNumber = ReadUnsignedText(number->text().trimmed(), n);
  // For OnApply, a blank, unreadable or zero number counts as no steps and is not an error. Saving
  // a preset passes false and needs at least one step.
  if (allowEmpty && (!isNumber || n == 0)) return true;
  if (!isNumber) {
    SequenceInform(number, "ids_integerinvalid", window());
    return false;
  }
  if (n == 0 || n > kMaxSteps) {
    SequenceInform(number, "ids_outofrange", window());
    return false;
  }
  // The typed number can be ahead of the list until it has been committed. Stopping here keeps the
  // indexing below within the rows and vectors.
  if (list->rowCount() < int(n) || exposures_.size() < n || delays_.size() < n) return false;
  ICam* cam = Sheet()->Args().camera;
  // Without a camera these defaults accept the full value range, so a sequence can still be
  // collected.
  unsigned minimum = 0, maximum = UINT_MAX, def = 0;
  if (cam) cam->get_ExpTimeRange(&minimum, &maximum, &def);
  unsigned short gainMin = 0, gainMax = USHRT_MAX, gainDef = 0;
  if (gainSupported_ && cam) cam->get_ExpoAGainRange(&gainMin, &gainMax, &gainDef);
  std::vector<SequencerStep> steps;
  for (uint32_t i = 0; i < n; ++i) {
    SequencerStep s;
    s.delay = delays_[i];
    // Row 0 uses the camera's current exposure, so zero is stored whatever the vector holds there.
    s.exposure = i == 0 ? 0 : exposures_[i];
    // Zero means that the cell was left blank, so it is exempt from the camera's range.
    if (i > 0 && s.exposure && (s.exposure < minimum || s.exposure > maximum)) {
      ShowExposureRangeError(minimum, maximum, window());
      return false;
    }
    // The second row is the first one with values of its own, so it must give an exposure. Later
    // rows may stay blank.
    if (i == 1 && s.exposure == 0) {
      SequenceInform(nullptr, "ids_exptimeempty", window());
      return false;
    }
    if (gainSupported_ && i > 0) {
      // The cell text is the only place where a gain is kept, so gain cells must hold plain digits
      // that ReadUnsignedText accepts.
      const QString text = CellText(int(i), GainColumn()).trimmed();
      if (!text.isEmpty() && !ReadUnsignedText(text, s.gain)) {
        SequenceInform(nullptr, "ids_inputv", window());
        return false;
      }
      if (s.gain && (s.gain < gainMin || s.gain > gainMax)) {
        SequenceInform(nullptr, "ids_outofrange", window());
        return false;
      }
      // Same rule as for the exposure: the second row needs a gain, later rows may leave it out.
      if (i == 1 && s.gain == 0) {
        SequenceInform(nullptr, "ids_inputv", window());
        return false;
      }
    }
    steps.push_back(s);
  }
  entry.steps = std::move(steps);
  return true;
}

void CSequencePage::OnListDoubleClick(int row, int column) {
  if (row < 0 || row >= list->rowCount()) return;
  ICam* cam = Sheet()->Args().camera;
  // Row 0 is excluded here and for the gain, as it follows the camera, but its delay can be
  // edited.
  if (column == ExposureColumn() && row > 0 && cam) {
    unsigned minimum = 0, maximum = 0, def = 0, current = 0;
    cam->get_ExpTimeRange(&minimum, &maximum, &def);
    cam->get_RealExpoTime(&current);
    if (maximum < kLongExposure) {
      // The dialog starts from the camera's present exposure, not from the value stored in the
      // row.
      CExposureTimeDlg dlg(minimum, maximum, current, this);
      if (dlg.exec() == QDialog::Accepted) exposures_[size_t(row)] = dlg.result;
    } else {
      CExposureTimeSecDlg dlg(minimum, maximum, current, this);
      if (dlg.exec() == QDialog::Accepted) exposures_[size_t(row)] = dlg.result;
    }
    // The vector holds the exact value and the cell only a formatted copy, so both have to be
    // updated together.
    if (exposures_[size_t(row)]) SetCellText(row, column, FormatExposureTime(exposures_[size_t(row)]));
    SetModified();
  } else if (column == GainColumn() && row > 0 && cam) {
    unsigned short current = 0, minimum = 0, maximum = 0, def = 0;
    cam->get_ExpoAGain(&current);
    cam->get_ExpoAGainRange(&minimum, &maximum, &def);
    CGainDlg dlg(minimum, maximum, current, this);
    if (dlg.exec() == QDialog::Accepted) {
      SetCellText(row, column, QString::asprintf("%hu", dlg.result));
      SetModified();
    }
  } else if (column == DelayColumn()) {
    CDelayDlg dlg(0, this);
    if (dlg.exec() == QDialog::Accepted) {
      delays_[size_t(row)] = dlg.delay;
      SetCellText(row, column, FormatDelay(dlg.delay));
      SetModified();
    }
  }
  ApplyCellColours();
}

void CSequencePage::RefreshPresetMenu() {
  const QList<QAction*> actions = presetMenu->actions();
  // The first three actions are Save, Management and the separator, and they stay. A fixed item
  // added to the menu in the constructor has to raise this number. The loop runs over a copy of
  // the action list, so removing actions does not disturb it.
  for (qsizetype i = 3; i < actions.size(); ++i) {
    presetMenu->removeAction(actions[i]);
    // removeAction only detaches the action, so it has to be deleted as well or old entries would
    // pile up each time the menu opens.
    delete actions[i];
  }
  // Runs before the presets are added, so the names chosen by the user do not pass through it.
  lokyra_menu(presetMenu);
  for (size_t i = 0; i < saved_.size(); ++i) {
    // A single ampersand in menu text marks a shortcut letter, so it is doubled to show a name
    // such as "A&B" as it was typed.
    QAction* a = presetMenu->addAction(Entry16(saved_[i].name).replace("&", "&&"));
    // The position in saved_ is coded into the command, and OnPresetMenu subtracts kPresetFirst to
    // get it back.
    a->setData(kPresetFirst + int(i));
  }
}

void CSequencePage::OnPresetMenu(int command) {
  Profile* profile = Sheet()->Args().profile;
  if (command == kPresetSave) {
    // At the limit the command does nothing, without a message.
    if (saved_.size() >= kMaxSavedSequences) return;
    SequencerEntry entry;
    if (!CollectSequence(entry, false)) return;
    CSequenceNameDlg dlg(QString(), saved_, this);
    if (dlg.exec() != QDialog::Accepted) return;
    entry.name = dlg.name.toStdU16String();
    saved_.push_back(std::move(entry));
    // Presets are stored straight away, so a new one remains even if the sheet is cancelled later.
    if (profile) StoreSavedSequences(*profile, saved_);
  } else if (command == kPresetManage) {
    CSequenceManDlg dlg(profile ? LoadSavedSequences(*profile) : SequencerList{}, profile, this);
    if (dlg.exec() == QDialog::Accepted) {
      // The manager works on its own list and writes it to the profile when accepted, so the page
      // has to load the result again.
      saved_.clear();
      if (profile) saved_ = LoadSavedSequences(*profile);
    }
  } else if (command >= kPresetFirst && size_t(command - kPresetFirst) < saved_.size()) {
    SetModified();
    // The preset only fills the page; the frame and the camera change when the page is applied.
    FillStepList(saved_[size_t(command - kPresetFirst)]);
  }
}

// Validates first, then updates the frame, the camera and the profile. Returning false means that
// nothing has been changed yet.
bool CSequencePage::OnApply() {
  const TriggerSheetArgs& a = Sheet()->Args();
  SequencerEntry entry;
  if (!CollectSequence(entry, true)) return false;
  const uint32_t type = uint32_t(std::max(typeBox->currentIndex(), 0));
  // No steps for a planned or hardware sequence: refused before the frame's type changes.
  if (type != kSequencerDisabled && entry.steps.empty()) {
    SequenceInform(number, "ids_inputv", window());
    return false;
  }
  FrameSequencer* frame = a.sequencer;
  // Has to be worked out before the next line overwrites the frame's type, otherwise a change of
  // type alone would go unnoticed.
  const bool typeChanged = frame && type != frame->type;
  if (frame) frame->type = type;
  // Camera options and the model's stored sequence are written only if the type or a step differs,
  // so applying an unchanged page does not restart them.
  if (frame && (typeChanged || entry.steps != frame->current.steps)) {
    const int count = int(entry.steps.size());
    if (a.hardwareSequencer && a.camera) {
      // Also written for the other types, with 0, so that the camera's own sequencer is switched
      // off when the user leaves hardware mode.
      a.camera->put_Option(kOptionSequencerOn, type == kSequencerHardware ? 1 : 0);
      if (type == kSequencerHardware) {
        a.camera->put_Option(kOptionSequencerNumber, count);
        // Starts at 1 because step 0 is the camera's own exposure and gain. With 3 steps, the
        // options for indices 1 and 2 are written. Delays are not sent to the camera.
        for (int i = 1; i < count; ++i) {
          const auto [exposure, gain] = EffectiveStepValues(entry, size_t(i));
          a.camera->put_Option(kOptionStepExposure | unsigned(i), int(exposure));
          if (gainSupported_) a.camera->put_Option(kOptionStepGain | unsigned(i), int(gain));
        }
      }
    }
    frame->current = entry;
    if (a.profile && !a.modelName.empty()) StoreModelSequence(*a.profile, a.modelName, frame->current);
  }
  if (a.profile) StoreSavedSequences(*a.profile, saved_);
  // Called on each successful apply, even when no step has changed, with 0 when there are no
  // steps.
  if (a.onSequencerChanged) a.onSequencerChanged(int(entry.steps.size()));
  return CPropertyPage::OnApply();
}

// ---- delay ----------------------------------------------------------------------------------------

CDelayDlg::CDelayDlg(uint32_t d, QWidget* parent) : QDialog(parent), delay(d) {
  setObjectName("1714");
  setWindowTitle(LoText("ids_delay"));
  auto* grid = new QGridLayout(this);
  seconds = WithControlId(new QLineEdit(this), 1434);
  milliseconds = WithControlId(new QLineEdit(this), 1480);
  int column = 0;
  // Each unit takes three grid columns for the edit, spinner and label, so the column count ends
  // at 6 and the button row can span it.
  for (auto [edit, spinId, unit] : {std::tuple{seconds, 1431, "s"}, std::tuple{milliseconds, 1436, "ms"}}) {
    edit->setMaxLength(6);
    edit->setAlignment(Qt::AlignRight);
    auto* ud = WithControlId(new CUpDownCtrl(edit, true, this), spinId);
    ud->SetRange(0, 999999);
    grid->addWidget(edit, 0, column);
    grid->addWidget(ud, 0, column + 1);
    grid->addWidget(new QLabel(unit, this), 0, column + 2);
    column += 3;
  }
  // A start delay of 1500 appears as 1 and 500.
  seconds->setText(QString::number(d / 1000));
  milliseconds->setText(QString::number(d % 1000));
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  box->button(QDialogButtonBox::Ok)->setObjectName("1");
  box->button(QDialogButtonBox::Cancel)->setObjectName("2");
  grid->addWidget(box, 1, 0, 1, column);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  lokyra_dialog(this, "IDD_DELAY");
  // Set again after lokyra_dialog, so this text is the final caption whatever that call does to
  // the title.
  setWindowTitle(LoText("ids_delay"));
}

// Adds the two fields, and a blank one counts as zero. Seconds may have a fraction and
// milliseconds may exceed 999: 1.5 and 250 give 1750, while 1 and 1500 give 2500. Less than a
// whole millisecond is cut off. The delay member changes only on success.
bool CDelayDlg::ReadDelay() {
  uint32_t ms = 0;
  const QString msText = milliseconds->text().trimmed();
  if (!msText.isEmpty() && !ReadUnsignedText(msText, ms)) {
    SequenceInform(milliseconds, "ids_inputv", this);
    return false;
  }
  double s = 0;
  const QString sText = seconds->text().trimmed();
  // A negative or too large total cannot be a delay.
  if (!sText.isEmpty() && (!ReadCNumber(sText, s) || !(s >= 0) || s * 1000.0 + ms > double(UINT32_MAX))) {
    SequenceInform(seconds, "ids_inputv", this);
    return false;
  }
  delay = uint32_t(s * 1000.0 + ms);
  return true;
}

// With invalid input the dialog stays open, so the user can correct it.
void CDelayDlg::accept() {
  if (ReadDelay()) QDialog::accept();
}

// ---- name -----------------------------------------------------------------------------------------

CSequenceNameDlg::CSequenceNameDlg(const QString& start, const SequencerList& saved, QWidget* parent)
    : CNameDlg(start, 256, true, parent), start_(start), saved_(saved) {}

// Refuses a name that another preset already has. When renaming, the unchanged name is let
// through, since the list still contains it; for a new preset start_ is empty and the check always
// runs. The comparison is exact, so names that differ only in case count as different.
void CSequenceNameDlg::accept() {
  ReadName();
  if (start_.isEmpty() || name != start_) {
    const std::u16string wanted = name.toStdU16String();
    for (const SequencerEntry& e : saved_)
      if (e.name == wanted) {
        ui::MessageBox(LoText("ids_errsamename"), ui::Icon::Information, ui::Buttons::Ok, this);
        return;
      }
  }
  QDialog::accept();
}

// ---- management -----------------------------------------------------------------------------------

CSequenceManDlg::CSequenceManDlg(SequencerList l, Profile* profile, QWidget* parent)
    : QDialog(parent), list_(std::move(l)), profile_(profile) {
  setObjectName("1693");
  setWindowTitle("Management");
  setSizeGripEnabled(true);
  auto* grid = new QGridLayout(this);
  table = MakeList(this, 1136);
  table->setColumnCount(2);
  table->setHorizontalHeaderLabels({LoText("ids_index"), LoText("ids_name")});
  table->horizontalHeader()->setStretchLastSection(true);
  table->setColumnWidth(0, ScaleDpi(50));
  grid->addWidget(table, 0, 0, 3, 1);
  rename = WithControlId(new QPushButton("Rename...", this), 1340);
  remove = WithControlId(new QPushButton("Remove", this), 1343);
  grid->addWidget(rename, 0, 1, Qt::AlignTop);
  grid->addWidget(remove, 1, 1, Qt::AlignTop);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
  box->button(QDialogButtonBox::Ok)->setObjectName("1");
  box->button(QDialogButtonBox::Cancel)->setObjectName("2");
  grid->addWidget(box, 2, 1, Qt::AlignBottom);
  grid->setRowStretch(2, 1);
  grid->setColumnStretch(0, 1);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(rename, &QPushButton::clicked, this, [this] { OnRename(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(table, &QTableWidget::itemSelectionChanged, this, [this] {
    const bool one = SelectedRow() >= 0;
    rename->setEnabled(one);
    remove->setEnabled(one);
  });
  lokyra_dialog(this, "IDD_SEQUENCEMAN");
  FillList();
}

// Returns -1 for no selection and also for several rows, so Rename and Remove work on exactly one
// preset.
int CSequenceManDlg::SelectedRow() const {
  const QModelIndexList rows = table->selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.front().row() : -1;
}

// Row i always shows list_[i], and the other methods index the list by table row, so the table
// must not be sorted on its own.
void CSequenceManDlg::FillList() {
  table->clearSelection();
  table->setRowCount(0);
  table->setRowCount(int(list_.size()));
  for (int i = 0; i < int(list_.size()); ++i) {
    table->setItem(i, 0, new QTableWidgetItem(QString::asprintf("%u", unsigned(i + 1))));
    table->setItem(i, 1, new QTableWidgetItem(Entry16(list_[size_t(i)].name)));
  }
  rename->setEnabled(false);
  remove->setEnabled(false);
}

void CSequenceManDlg::OnRename() {
  const int row = SelectedRow();
  if (row < 0) return;
  CSequenceNameDlg dlg(Entry16(list_[size_t(row)].name), list_, this);
  if (dlg.exec() != QDialog::Accepted) return;
  list_[size_t(row)].name = dlg.name.toStdU16String();
  table->item(row, 1)->setText(dlg.name);
}

void CSequenceManDlg::OnRemove() {
  const int row = SelectedRow();
  if (row < 0) return;
  list_.erase(list_.begin() + row);
  // Rebuilds the table so that the numbers close up after the removed row; the selection is
  // cleared and both buttons are disabled again.
  FillList();
}

// The list has to be stored before the dialog closes, because the page reads the profile again as
// soon as exec returns.
void CSequenceManDlg::accept() {
  if (profile_) StoreSavedSequences(*profile_, list_);
  QDialog::accept();
}
