/*
 * Puts combo boxes and menu buttons in place of plain buttons on the main toolbar. Rebuild drops
 * the earlier replacements and creates the set for the edition; Place inserts each one before its
 * plain button and records it in placed_, where Box and MenuButton look it up. The fill functions
 * show the shared toolbar lists and unit table, and the handlers write the user's choice back to
 * them or to the profile. A box that found no place is absent from placed_, so code working on it
 * returns early.
 */
#include "app/frame/ToolbarBoxes.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStandardPaths>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

#include "app/camera/CameraNoseDlg.h"
#include "app/camera/CameraPane.h"
#include "app/camera/NosepieceInfo.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/shell/CaptureFiles.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameMessages.h"
#include "app/widgets/Resources.h"
#include "app/measure/objects/Formatting.h"
#include "app/core/LengthUnits.h"
#include "app/shell/Magnification.h"
#include "app/shell/ToolbarLists.h"
#include "app/core/Profile.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewLayers.h"
#include "app/engine/Trelvo.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "app/view/CaptureEnv.h"
#include "platform/win/Utf.h"

namespace {

ToolbarBoxes* g_boxes = nullptr;

constexpr uint32_t kUnitBox = 30232, kMagnificationBox = 31075, kTargetBox = 31456, kImageTypeBox = 31022,
                   kGoTo = 31457;

// Scales a length given for 96 dpi to the widget's screen: 80 becomes 120 at 144 dpi.
int Px(const QWidget* w, int n) { return n * w->logicalDpiY() / 96; }

// "name (abbreviation)" of a unit after the pixel unit.
QString UnitText(int i) {
  const LengthUnitRecord& u = lengthUnits[i];
  return LengthUnitText(u.name, 64) + " (" + LengthUnitText(u.abbreviation, 16) + ")";
}

// Gives the keyboard back to the active document window after a choice, since the combo box would
// otherwise keep the focus.
void FocusActiveChild() {
  if (g_mainFrame && g_mainFrame->MdiArea())
    if (QMdiSubWindow* s = g_mainFrame->MdiArea()->activeSubWindow()) s->setFocus();
}

}  // namespace

// ---- Boxes -------------------------------------------------------------------------------------

ToolbarBoxes* TheToolbarBoxes() { return g_boxes; }

ToolbarBoxes::ToolbarBoxes(CMainFrame* frame, bool astronomy) : QObject(frame), frame_(frame), astronomy_(astronomy) {
  g_boxes = this;
  openFolder = [](const QString& folder) { return !folder.isEmpty() && QDir(folder).exists(); };
  imageFolder = [this] {
    QString folder;
    GetOutputFolder(frame_, folder, astronomy_ ? "Autoastro" : "Auto", true);
    return folder;
  };
  recordFolder = [] { return GetRecordFolder(); };
  // No active capture frame, one of another type, or one without an engine source all count as not
  // recording.
  recording = [] {
    auto* f = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
    return f && f->engineSource && trelvo_frecording(f->engineSource) != 0;
  };
  timeLapseRunning = [] { return ImageWindows::timeLapseRunning.load(); };
}

ToolbarBoxes::~ToolbarBoxes() {
  // A later object may have registered itself since; its pointer must stay.
  if (g_boxes == this) g_boxes = nullptr;
}

QComboBox* ToolbarBoxes::Box(uint32_t id) const {
  for (const auto& [i, w] : placed_)
    if (i == id) return qobject_cast<QComboBox*>(w.data());
  return nullptr;
}

QToolButton* ToolbarBoxes::MenuButton(uint32_t id) const {
  for (const auto& [i, w] : placed_)
    if (i == id) return qobject_cast<QToolButton*>(w.data());
  return nullptr;
}

// Takes over the widget: it goes to the toolbar, or is deleted when the toolbar has no button with
// this id. Callers therefore must not use their pointer afterwards and ask Box or MenuButton
// instead.
void ToolbarBoxes::Place(uint32_t id, QWidget* w) {
  QToolBar* bar = frame_->MainToolBar();
  QAction* button = nullptr;
  // Replacements are passed over, so that only a plain button can serve as the anchor.
  for (QAction* a : bar->actions())
    if (!a->isSeparator() && a->data().toUInt() == id && !a->property("replacement").toBool()) button = a;
  if (!button) {  // customised away: the box's handlers find nothing
    delete w;
    return;
  }
  QAction* inserted = bar->insertWidget(button, w);
  inserted->setProperty("replacement", true);
  // Hidden and not removed, because the next Rebuild needs it to find the position again.
  button->setVisible(false);
  placed_.emplace_back(id, w);
}

QComboBox* ToolbarBoxes::NewBox(uint32_t id, bool editable, const char* tipKey, int width) {
  auto* box = new QComboBox(frame_->MainToolBar());
  box->setObjectName(QString("cmd_%1").arg(id));
  box->setEditable(editable);
  box->setToolTip(LoText(tipKey));
  box->setMinimumWidth(width);
  return box;
}

void ToolbarBoxes::AddMenuButton(uint32_t id, int menuId, const char* textKey) {
  QMenu* menu = LoadPopupMenu(menuId, frame_);
  if (!menu) return;  // the plain button stays
  auto* button = new QToolButton(frame_->MainToolBar());
  button->setObjectName(QString("cmd_%1").arg(id));
  button->setText(LoText(textKey));
  button->setMenu(menu);
  // The go-to button has a click action of its own beside the menu arrow; the others open their
  // menu at once.
  button->setPopupMode(id == kGoTo ? QToolButton::MenuButtonPopup : QToolButton::InstantPopup);
  connect(menu, &QMenu::triggered, this,
          [this](QAction* a) { ui::Post(frame_, msg::kCommand, a->data().toUInt(), 0); });
  if (id == kGoTo) connect(button, &QToolButton::clicked, this, [this] { OnGoTo(); });
  // This menu's content is brought up to date each time it opens, from the scope frame active at
  // that moment, or with no view when there is none.
  if (id == cmd::kCustomMeasureTool)
    connect(menu, &QMenu::aboutToShow, menu, [menu] {
      const CScopeFrame* f = ActiveScopeFrame();
      UpdateCustomMeasureMenu(menu, f ? f->View() : nullptr, true);
    });
  Place(id, button);
  // QToolButton does not own its menu, so when Place has deleted the button the menu must be
  // deleted separately.
  if (!MenuButton(id)) delete menu;
}

void ToolbarBoxes::Rebuild() {
  // Cleared before the widgets go, so that no lookup returns a box from the earlier set.
  placed_.clear();
  QToolBar* bar = frame_->MainToolBar();
  if (!bar) return;
  // actions() returns a copy of the list, so deleting actions inside the loop does not disturb it.
  for (QAction* a : bar->actions())
    if (a->property("replacement").toBool()) delete a;  // takes its box along
  const QFontMetrics fm = bar->fontMetrics();
  const QString na = LoText("ids_na");
  const int menuImage = bar->style()->pixelMetric(QStyle::PM_SmallIconSize);
  if (astronomy_) {
    int w = std::max(Px(bar, 80), fm.horizontalAdvance(na) + Px(bar, 24));
    for (const QString& t : TheToolbarLists().targets) w = std::max(w, fm.horizontalAdvance(t) + Px(bar, 24));
    Place(kTargetBox, NewBox(kTargetBox, false, "ids_target", w));
    FillTargetCombo();

    const char* types[] = {"ids_lightf", "ids_biasf", "ids_darkf", "ids_flatf", "ids_tricolor"};
    w = std::max(Px(bar, 80), fm.horizontalAdvance(na) + Px(bar, 24));
    for (const char* k : types) w = std::max(w, fm.horizontalAdvance(LoText(k)) + Px(bar, 24));
    QComboBox* type = NewBox(kImageTypeBox, false, "ids_imagetype", w);
    // Filled and selected before Place, which may delete the box.
    for (const char* k : types) type->addItem(LoText(k));
    const QString stored = Env().profile ? Env().profile->GetString("Settings", "ImageType", "Light Frame") : "Light Frame";
    // The profile holds the caption itself. A text that matches no caption gives -1, which max
    // turns into 0, the first type.
    type->setCurrentIndex(std::max(0, type->findText(stored, Qt::MatchExactly | Qt::MatchCaseSensitive)));
    Place(kImageTypeBox, type);
    AddMenuButton(kGoTo, 506, "ids_toolbargoto");
  } else {
    const ToolbarLists& l = TheToolbarLists();
    int w = 0;
    // Measured over the whole unit table and not just the units in use, so the box needs no new
    // width when more of them are shown.
    for (int i = 1; i < kLengthUnitCount; ++i) w = std::max(w, fm.horizontalAdvance(UnitText(i)));
    // With a widest text of 100, small icons of 16 and 96 dpi this is max(90, 100 + 32 + 12) =
    // 144.
    Place(kUnitBox, NewBox(kUnitBox, false, "ids_unit", std::max(Px(bar, 90), w + 2 * menuImage + Px(bar, 12))));
    FillUnitCombo();

    w = fm.horizontalAdvance(na);
    for (int i = 0; i < l.MagnificationCount(); ++i)
      w = std::max(w, fm.horizontalAdvance(l.magnifications[size_t(i)].name));
    Place(kMagnificationBox,
          NewBox(kMagnificationBox, false, "ids_beilv", std::max(Px(bar, 80), w + 2 * menuImage + Px(bar, 12))));
    FillMagnificationCombo();

    const struct {
      uint32_t id;
      int menu;
      const char* key;
    } buttons[] = {{30927, 196, "ids_circle"},   {30933, 1640, "ids_annulus"}, {30947, 383, "ids_twocircles"},
                   {30944, 197, "ids_vertical"}, {30849, 475, "ids_angle"},    {31620, 201, "ids_custommo"},
                   {30856, 1688, "ids_ellipse"}, {30854, 1692, "ids_rect"},    {31661, 1709, "ids_parallel"},
                   {30857, 1712, "ids_polygon"}, {1261, 1534, "ids_curve"}};
    for (const auto& b : buttons) AddMenuButton(b.id, b.menu, b.key);
  }
  for (uint32_t id : {kUnitBox, kMagnificationBox, kTargetBox, kImageTypeBox}) {
    QComboBox* box = Box(id);
    // The boxes of the other edition, and those without a place, are not there.
    if (!box) continue;
    // activated fires for the user's choice only, not for setCurrentIndex, so filling or selecting
    // from code does not run the handlers.
    connect(box, &QComboBox::activated, this, [this, id](int index) {
      switch (id) {
        case kUnitBox: OnUnitChosen(index); break;
        case kMagnificationBox: OnMagnificationChosen(index); break;
        case kTargetBox: OnTargetChosen(index); break;
        default: OnImageTypeChosen(index); break;
      }
    });
  }
}

// Rows keep the order of the unit table, so a row number is also the unit's index, which
// OnUnitChosen relies on. Row 0 shows the name alone.
void ToolbarBoxes::FillUnitCombo() {
  QComboBox* box = Box(kUnitBox);
  if (!box) return;
  box->clear();
  const int used = UsedLengthUnitCount();
  if (used > 0) box->addItem(LengthUnitText(lengthUnits[0].name, 64));
  for (int i = 1; i < used; ++i) box->addItem(UnitText(i));
  // A current unit beyond those in use leaves the box without a selection.
  box->setCurrentIndex(currentLengthUnit < box->count() ? currentLengthUnit : -1);
}

// The rows are the objectives, if there is a nosepiece, then the magnifications, then the "not
// available" row. SelectMagnificationInCombo and OnMagnificationChosen count on this order, so all
// three must change together.
void ToolbarBoxes::FillMagnificationCombo() {
  QComboBox* box = Box(kMagnificationBox);
  if (!box) return;
  const ToolbarLists& l = TheToolbarLists();
  box->clear();
  if (l.Nosepiece())
    for (const auto& o : l.Objectives()) box->addItem(o.name);
  for (int i = 0; i < l.MagnificationCount(); ++i) box->addItem(l.magnifications[size_t(i)].name);
  box->addItem(LoText("ids_na"));
  SelectMagnificationInCombo();
}

// With 4 objectives and 3 magnifications, rows 0 to 3 are objectives, 4 to 6 magnifications and 7
// is "not available". Magnification 1 selects row 5, and no valid magnification selects 4 + 3 = 7.
void ToolbarBoxes::SelectMagnificationInCombo() {
  QComboBox* box = Box(kMagnificationBox);
  if (!box) return;
  const ToolbarLists& l = TheToolbarLists();
  const int objectives = l.Nosepiece() ? int(l.Objectives().size()) : 0;
  int index;
  if (l.ObjectiveSelected()) index = l.CurrentObjective();
  else if (!l.HasValidMagnification()) index = objectives + l.MagnificationCount();
  else index = objectives + l.currentMagnification;
  // The lists may have grown since the box was filled; a row it does not have clears the
  // selection.
  box->setCurrentIndex(index < box->count() ? index : -1);
}

void ToolbarBoxes::FillTargetCombo() {
  QComboBox* box = Box(kTargetBox);
  if (!box) return;
  const ToolbarLists& l = TheToolbarLists();
  box->clear();
  box->addItems(l.targets);
  box->addItem(LoText("ids_na"));
  // "NA" is the stored mark for no target, whatever the caption says. It is tested before the
  // search, so a target of that name would still select the last row, as an unknown name does.
  const int found = l.currentTarget == "NA" ? -1 : int(l.targets.indexOf(l.currentTarget));
  box->setCurrentIndex(found >= 0 ? found : box->count() - 1);
  box->update();
}

void ToolbarBoxes::OnMagnificationChosen(int index) {
  if (!Box(kMagnificationBox) || index < 0) return;
  ToolbarLists& l = TheToolbarLists();
  const int objectives = l.Nosepiece() ? int(l.Objectives().size()) : 0;
  if (objectives > 0 && index < objectives) {
    l.SetCurrentObjective(index);
    // The camera pane's nosepiece section moves the turret.
    if (CCameraPane* pane = TheCameraPaneObject())
      if (auto* nose = dynamic_cast<CCameraNoseDlg*>(pane->Section("CCameraNoseDlg"))) nose->SendMoveCommand(index);
  } else {
    const int m = index - objectives;
    // The row after the last magnification gives m equal to the count and so -1, no magnification.
    // With 4 objectives and 3 magnifications, row 5 gives 1 and row 7 gives 3, hence -1.
    l.currentMagnification = m <= ToolbarLists::kMagnificationRoom - 1 && m < l.MagnificationCount() ? m : -1;
    TheMagnificationTable().index = l.currentMagnification;
  }
  // Runs after the choice is stored, because it reads the unit from the lists, and before the
  // capture frame is told of the change.
  SelectCalibrationUnit();
  if (g_activeCaptureFrame) ui::Send(g_activeCaptureFrame, msg::kMagnificationChanged, 0, 1);
  FocusActiveChild();
}

// Switches to the unit the chosen objective or magnification was calibrated in, matched by
// abbreviation. Without a choice, a unit name or a match among the units in use, the current unit
// stays. The search starts at 1, so the pixel unit is not considered.
void ToolbarBoxes::SelectCalibrationUnit() {
  const ToolbarLists& l = TheToolbarLists();
  QString unit;
  if (l.ObjectiveSelected()) unit = l.Objectives()[size_t(l.CurrentObjective())].unit;
  else if (l.currentMagnification >= 0 && l.currentMagnification < l.MagnificationCount())
    unit = l.magnifications[size_t(l.currentMagnification)].unit;
  if (unit.isEmpty()) return;
  const int used = UsedLengthUnitCount();
  for (int i = 1; i < used; ++i)
    if (LengthUnitText(lengthUnits[i].abbreviation, 16) == unit) {
      if (QComboBox* box = Box(kUnitBox)) box->setCurrentIndex(i);
      // setCurrentIndex does not emit activated, so the handler has to be called directly.
      OnUnitChosen(i);
      return;
    }
}

void ToolbarBoxes::OnUnitChosen(int index) {
  if (!Box(kUnitBox) || index < 0) return;
  SelectLengthUnitByMenuIndex(index, Env().astronomy);
  ui::Broadcast(frame_, msg::kSettingsRepaint);  // rulers and views show the new unit
  FocusActiveChild();
}

void ToolbarBoxes::OnTargetChosen(int index) {
  if (!Box(kTargetBox)) return;
  ToolbarLists& l = TheToolbarLists();
  // The last row lies past the targets and is stored as "NA", the mark FillTargetCombo tests for.
  l.currentTarget = index >= 0 && index < int(l.targets.size()) ? l.targets[index] : QString("NA");
  if (Env().profile) Env().profile->WriteString("Settings", "Target", l.currentTarget);
  TheCaptureFileSettings().currentTarget = l.currentTarget;
  NoteCaptureFormat();
}

void ToolbarBoxes::OnImageTypeChosen(int index) {
  QComboBox* box = Box(kImageTypeBox);
  if (!box) return;
  const QString text = index >= 0 && index < box->count() ? box->itemText(index) : QString("NA");
  // The caption is what gets stored, and Rebuild looks it up by exact, case-sensitive match.
  if (Env().profile) Env().profile->WriteString("Settings", "ImageType", text);
}

bool ToolbarBoxes::OpenImageFolder() {
  const QString folder = imageFolder ? imageFolder() : QString();
  // mkpath creates missing parents too and succeeds when the folder exists, so the first visit
  // works before any image was saved.
  if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
  return openFolder && openFolder(folder);
}

// Unlike OpenImageFolder this does not create the folder; it just passes the path on and returns
// false for an empty one.
bool ToolbarBoxes::OpenRecordFolder() {
  const QString folder = recordFolder ? recordFolder() : QString();
  return !folder.isEmpty() && openFolder && openFolder(folder);
}

// A running recording comes before a running time lapse, and both count only while there is an
// active capture frame. Otherwise the click opens the button's menu at its lower left corner, the
// same menu the arrow shows.
void ToolbarBoxes::OnGoTo() {
  if (g_activeCaptureFrame && recording && recording()) {
    OpenRecordFolder();
  } else if (g_activeCaptureFrame && timeLapseRunning && timeLapseRunning()) {
    OpenImageFolder();
  } else if (QToolButton* b = MenuButton(kGoTo)) {
    b->menu()->popup(b->mapToGlobal(QPoint(0, b->height())));
  }
}
