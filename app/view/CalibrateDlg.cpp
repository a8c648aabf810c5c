/*
 * Works out an image's resolution from a line drawn on it and the line's real length, then stores
 * it as a new named magnification or in a nosepiece objective. The service opens at most one
 * dialog per document and passes it each new line; the dialog recomputes on every edit, and
 * accept() writes to the tables. The map of open dialogs ties them together: the service adds an
 * entry, and the service or the dialog's destructor removes it. An objective index below 0 means a
 * new magnification; for an objective, the nosepiece description must be handed to the service
 * before the dialog opens.
 */
#include "app/view/CalibrateDlg.h"

#include "app/core/AppContext.h"
#include "app/core/CalibrationDialog.h"
#include "app/core/CommandIds.h"
#include "app/core/LengthUnits.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/ErrorReport.h"
#include "app/core/Profile.h"
#include "app/camera/NosepieceInfo.h"
#include "app/frame/Globals.h"
#include "app/shell/CompareSetup.h"
#include "app/view/ScopeFrame.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/shell/MagDlg.h"
#include "app/shell/Magnification.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSvgRenderer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Both limits are themselves refused, so an accepted resolution lies strictly between them.
constexpr double kCalibTooBig = 3.4028234663852886e38, kCalibTooSmall = 1.1754943508222875e-38;
constexpr int kDefaultUnitRecord = 4;
constexpr uint32_t kEndPointNormal = 31194, kEndPointH = 31195;

// A line with end marks and a length arrow under it.
constexpr char kCalibIllustration[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 60">
<g stroke="#c00000" stroke-width="2" fill="none">
<line x1="20" y1="20" x2="180" y2="20"/><line x1="20" y1="10" x2="20" y2="30"/><line x1="180" y1="10" x2="180" y2="30"/>
</g>
<g stroke="#404040" stroke-width="1.5" fill="#404040">
<line x1="24" y1="45" x2="176" y2="45"/>
<polygon points="20,45 30,40 30,50"/><polygon points="180,45 170,40 170,50"/>
</g></svg>)";

// Keyed by the document's address. The guarded pointers turn null when a dialog is destroyed, so
// readers check for null as well as for a missing entry.
std::map<const core::ImageDocument*, QPointer<CCalibrateDlg>>& OpenCalibrationDialogs() {
  static std::map<const core::ImageDocument*, QPointer<CCalibrateDlg>> dialogs;
  return dialogs;
}

// The trimmed text as a whole number.
bool CalibWholeNumber(const QString& text, double& out) {
  const QByteArray bytes = text.trimmed().toUtf8();
  if (bytes.isEmpty()) return false;
  char* end = nullptr;
  out = std::strtod(bytes.constData(), &end);
  return end == bytes.constData() + bytes.size();
}

// The box leaves out unit record 0, so row 0 is record 1. No selection gives -1, which callers
// refuse as below 1.
int CalibSelectedRecord(const QComboBox* unit) { return unit->currentIndex() < 0 ? -1 : unit->currentIndex() + 1; }

}  // namespace

// noseOwned_ remembers that an owner window was given. Later a null noseOwner_ alone could not
// tell a closed window from one that never existed.
CCalibrateDlg::CCalibrateDlg(CScopeView* view, int objectiveIndex, NosepieceInfo* nosepiece, QWidget* noseOwner)
    : QDialog(view), view_(view), objectiveIndex_(objectiveIndex), nose_(nosepiece), noseOwned_(noseOwner != nullptr),
      noseOwner_(noseOwner) {
  setObjectName("IDD_CALIBRATE");
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  auto* box = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  auto label = [this](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    return l;
  };
  magnification = new QComboBox(this);
  magnification->setObjectName("1147");
  magnification->setEditable(true);
  magnification->addItems({"4X", "10X", "20X", "40X", "100X"});
  // Nothing is preselected, so OK stays disabled until a name is chosen or typed.
  magnification->setCurrentIndex(-1);
  if (objectiveIndex_ >= 0 && nose_ && size_t(objectiveIndex_) < nose_->objectives.size()) {
    // An objective keeps its own name.
    magnification->clear();
    magnification->addItem(nose_->objectives[size_t(objectiveIndex_)].name);
    magnification->setCurrentIndex(0);
    magnification->setEnabled(false);
  }
  form->addRow(label("label1147"), magnification);
  actualLength = new QLineEdit(this);
  actualLength->setObjectName("1041");
  unit = new QComboBox(this);
  unit->setObjectName("1143");
  auto* lengthRow = new QHBoxLayout;
  lengthRow->addWidget(actualLength);
  lengthRow->addWidget(unit);
  form->addRow(label("label1041"), lengthRow);
  pixels = new QLineEdit(this);
  pixels->setObjectName("1050");
  pixels->setReadOnly(true);
  form->addRow(label("label1050"), pixels);
  result = new QLineEdit(this);
  result->setObjectName("1057");
  result->setReadOnly(true);
  auto* resultRow = new QHBoxLayout;
  resultRow->addWidget(result);
  resultRow->addWidget(label("label1057unit"));
  form->addRow(label("label1057"), resultRow);
  box->addLayout(form);

  illustration = new QLabel(this);
  illustration->setObjectName("1141");
  QPixmap picture(200, 60);
  picture.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is handed to the label.
    QPainter painter(&picture);
    QSvgRenderer(QByteArray(kCalibIllustration)).render(&painter);
  }
  illustration->setPixmap(picture);
  box->addWidget(illustration);

  auto* buttons = new QHBoxLayout;
  endPoint = new QToolButton(this);
  endPoint->setObjectName("1092");
  endPoint->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(endPoint);
  menu->setObjectName("IDR_ENDPOINT");
  QAction* normal = menu->addAction(LoText("idm_31194"));
  QAction* hStyle = menu->addAction(LoText("idm_31195"));
  normal->setData(kEndPointNormal);
  hStyle->setData(kEndPointH);
  for (QAction* a : {normal, hStyle}) a->setCheckable(true);
  // The check marks are read from the profile each time the menu opens, so they follow a style set
  // through another dialog. Without a profile the normal style is marked.
  connect(menu, &QMenu::aboutToShow, this, [normal, hStyle] {
    const bool h = Env().profile && Env().profile->GetInt("Settings", "EndPoint", 0) != 0;
    normal->setChecked(!h);
    hStyle->setChecked(h);
  });
  connect(menu, &QMenu::triggered, this,
          [this](QAction* a) { SetEndPointStyle(a->data().toUInt() == kEndPointH ? 1 : 0); });
  endPoint->setMenu(menu);
  buttons->addWidget(endPoint);
  buttons->addStretch();
  apply = new QPushButton(this);
  apply->setObjectName("1063");
  ok = new QPushButton(this);
  ok->setObjectName("1");
  ok->setDefault(true);
  auto* cancel = new QPushButton(this);
  cancel->setObjectName("2");
  for (QPushButton* b : {apply, ok, cancel}) buttons->addWidget(b);
  box->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &CCalibrateDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CCalibrateDlg::reject);
  connect(apply, &QPushButton::clicked, this, [this] { OnApply(); });
  lokyra_dialog(this, "IDD_CALIBRATE");

  // Stops at the first unused record, which keeps row and record one apart throughout.
  // CalibSelectedRecord relies on this.
  for (int u = 1; u < kLengthUnitCount && lengthUnits[u].used; ++u)
    unit->addItem(QStringLiteral("%1 (%2)").arg(LengthUnitText(lengthUnits[u].name, 64),
                                                 LengthUnitText(lengthUnits[u].abbreviation, 16)));
  // The current length unit comes first, then the unit last used in this dialog, then the default.
  // Record 4 selects row 3.
  int record = currentLengthUnit;
  if (record < 1) {
    record = Env().profile ? Env().profile->GetInt("Settings", "Man2DlgCombo", kDefaultUnitRecord) : kDefaultUnitRecord;
    if (record < 1) record = kDefaultUnitRecord;
  }
  // A remembered record beyond the list falls back to the last unit; an empty list gives row -1,
  // no selection.
  record = std::min(record, unit->count());
  unit->setCurrentIndex(record - 1);

  ok->setEnabled(false);
  // Apply sets the calibration of a still image, so other kinds of view do not show it.
  const bool still = view && IsStillSaveKind(view->Kind());
  apply->setVisible(still);
  apply->setEnabled(false);

  // Runs on each edit without moving the focus, so a half-typed length does not disturb typing. It
  // is connected only after the boxes are filled, so filling them does not trigger it.
  auto changed = [this] {
    UpdateCalibration(nullptr, false);
    if (view_) view_->viewport()->update();
  };
  connect(actualLength, &QLineEdit::textChanged, this, changed);
  connect(unit, &QComboBox::currentIndexChanged, this, changed);
  connect(magnification, &QComboBox::currentTextChanged, this, changed);
}

// Compares pointers rather than looking up the document: after the service's Close() a new dialog
// may already be registered for the same document, and its entry must stay. Null entries are swept
// out on the way.
CCalibrateDlg::~CCalibrateDlg() {
  // The view leaves calibration mode with the dialog.
  for (auto it = OpenCalibrationDialogs().begin(); it != OpenCalibrationDialogs().end();)
    it = it->second == this || it->second.isNull() ? OpenCalibrationDialogs().erase(it) : std::next(it);
  if (view_) view_->viewport()->update();
}

void CCalibrateDlg::SetCalibrationLine(const double line[4]) {
  std::copy(line, line + 4, line_);
  // The length is the straight distance in pixels: from (10, 10) to (40, 50) it is 50.
  linePixels_ = std::hypot(line[2] - line[0], line[3] - line[1]);
  pixels->setText(QString::asprintf("%.3f", linePixels_));
  if (view_) view_->viewport()->update();
  UpdateCalibration(nullptr, false);
}

QString CCalibrateDlg::FormatLineLabel() const {
  const int record = CalibSelectedRecord(unit);
  if (record < 1 || record >= kLengthUnitCount) return QString();
  double length = 0;
  // An unreadable length is shown as 0 in the label rather than hiding the label.
  if (!CalibWholeNumber(actualLength->text(), length)) length = 0;
  return QString::asprintf("%.3f %s, %.3f %s", linePixels_, qUtf8Printable(LoText("ids_calibratedlgpixels")), length,
                           qUtf8Printable(LengthUnitText(lengthUnits[record].abbreviation, 16)));
}

// Returns the resolution, or -1 after clearing or replacing the result text and disabling OK and
// Apply. A line of 500 pixels with length 10 gives 50 pixels per unit, which is then multiplied by
// the unit's ratio. unitOut is written only on success. With focusOnError the focus moves to the
// field at fault.
double CCalibrateDlg::UpdateCalibration(QString* unitOut, bool focusOnError) {
  auto fail = [&](const char* key, QWidget* focus) {
    result->setText(key ? LoText(key) : QString());
    if (focusOnError && focus) focus->setFocus();
    ok->setEnabled(false);
    apply->setEnabled(false);
    return -1.0;
  };
  const int record = CalibSelectedRecord(unit);
  if (record < 1 || record >= kLengthUnitCount) return fail(nullptr, unit);
  // Remembered as soon as the unit is valid, even if the length is not, so cancelling the dialog
  // keeps the choice of unit.
  if (Env().profile) Env().profile->WriteInt("Settings", "Man2DlgCombo", record);
  if (actualLength->text().isEmpty()) return fail(nullptr, actualLength);
  double length = 0;
  if (!CalibWholeNumber(actualLength->text(), length)) return fail(nullptr, actualLength);
  if (length < 0) return fail("ids_calibratedlgtoosmall", actualLength);
  if (length == 0) return fail("ids_calibratedlgtoobig", actualLength);
  const double perUnit = linePixels_ / length;
  // Catches a line of zero pixels, an overflow to infinity and a length typed as "nan", which
  // passes the comparisons above.
  if (!std::isnormal(perUnit) || perUnit < 0) return fail("ids_calibratedlgtoobig", actualLength);
  const double r = perUnit * lengthUnits[record].ratio;
  if (r >= kCalibTooBig) return fail("ids_calibratedlgtoobig", actualLength);
  if (r <= kCalibTooSmall) return fail("ids_calibratedlgtoosmall", actualLength);
  result->setText(FormatMagnificationResolution(r));
  // OK also needs a name, since it may create an entry; Apply only puts the value on the view.
  ok->setEnabled(r > 0 && !ReadMagnificationName(magnification).isEmpty());
  apply->setEnabled(r > 0);
  if (unitOut) *unitOut = LengthUnitText(lengthUnits[record].abbreviation, 16);
  return r;
}

// Checks the name first and the resolution second, and stores nothing until both hold. On failure
// the dialog stays open with the focus on the field at fault.
void CCalibrateDlg::accept() {
  if (objectiveIndex_ < 0) {
    const QString name = ReadMagnificationName(magnification);
    // 31 is also the number of UTF-16 units copied into the entry below, so a name that passes
    // here is not cut.
    if (name.isEmpty() || name.size() > 31) {
      magnification->setFocus();
      ui::MessageBox(LoText("ids_calibratedlgmagnification"), ui::Icon::Error, ui::Buttons::Ok, this);
      return;
    }
    if (MagnificationNameExists(name)) {
      magnification->setFocus();
      ui::MessageBox(LoText("ids_calibratedlgmagnificationexists").replace("%s", name), ui::Icon::Error,
                     ui::Buttons::Ok, this);
      return;
    }
    magnificationName_ = name;
  }
  QString unitText;
  // Computed afresh rather than read from the result field, whose text is formatted for display.
  resolution_ = UpdateCalibration(&unitText, true);
  if (resolution_ <= 0) return;
  if (objectiveIndex_ < 0) {
    MagnificationTable& table = TheMagnificationTable();
    const int used = table.UsedCount();
    if (used < MagnificationTable::kRoom) {
      // The new entry goes right behind the used ones and becomes the current one: with 3 in use
      // it gets index 3.
      MagnificationEntry& e = table.entries[size_t(used)];
      // Cleared first, so no characters of an earlier name remain behind a shorter one.
      std::memset(e.name, 0, sizeof e.name);
      const std::u16string wide = magnificationName_.toStdU16String();
      std::copy_n(wide.data(), std::min<size_t>(wide.size(), 31), e.name);
      e.calibration = resolution_;
      SetMagnificationUnit(e, unitText);
      table.index = used;
      // The table is complete before it is saved, the lists are published from it, and the main
      // window is told last.
      SaveDefaultMagnificationFile();
      PublishMagnificationLists();
      if (Env().app) Env().app->PostToMainWindow(msg::kMagnificationChanged, 1, 0);
    } else {
      // A full list keeps nothing: say so rather than close as if it had.
      ui::MessageBox(LoText("ids_magnificationfull"), ui::Icon::Information, ui::Buttons::Ok, this);
    }
  }
  if (objectiveIndex_ >= 0) StoreObjectiveCalibration(unitText);
  if (view_ && IsStillSaveKind(view_->Kind())) view_->SetCalibration(resolution_);
  QDialog::accept();
  close();
}

// Called with an index of 0 or more. The index is checked against the list again, because the
// description may have changed while the modeless dialog was open.
void CCalibrateDlg::StoreObjectiveCalibration(const QString& unitText) {
  // A working copy whose window has gone takes nothing.
  if (!nose_ || (noseOwned_ && !noseOwner_) || size_t(objectiveIndex_) >= nose_->objectives.size()) return;
  nosepiece::NoseObjective& objective = nose_->objectives[size_t(objectiveIndex_)];
  objective.calibration = resolution_;
  objective.unit = unitText;
  // The owner window's list shows one row per objective, so the new resolution also goes into
  // column 1 of the same row.
  if (noseOwner_)
    if (auto* list = noseOwner_->findChild<QTreeWidget*>())
      if (QTreeWidgetItem* row = list->topLevelItem(objectiveIndex_)) row->setText(1, FormatNoseEntryResolution(resolution_));
  // Only the program's own description, recognised by its address, is saved and announced here. A
  // working copy is changed in memory only.
  if (nose_ == &TheNosepieceInfo()) {
    if (!SaveCurrentNosepiece()) ShowLastErrorMessage();
    if (Env().app) Env().app->PostToMainWindow(msg::kMagnificationChanged, 1, 0);
  }
}

void CCalibrateDlg::reject() {
  magnificationName_.clear();
  QDialog::reject();
  close();
}

// Puts the value on the still image and leaves the dialog open; no magnification or objective is
// stored.
void CCalibrateDlg::OnApply() {
  const double r = UpdateCalibration(nullptr, true);
  if (r > 0 && view_ && IsStillSaveKind(view_->Kind())) view_->SetCalibration(r);
}

// Any value but 1 is stored as 0, the normal style. The repaint follows the write, so drawing that
// reads the profile finds the new value.
void CCalibrateDlg::SetEndPointStyle(int style) {
  if (Env().profile) Env().profile->WriteInt("Settings", "EndPoint", style == 1 ? 1 : 0);
  if (view_) view_->viewport()->update();
}

// Null for a null view, a document without a dialog, or a dialog already destroyed.
CCalibrateDlg* CalibrationDialogOf(const CScopeView* view) {
  if (!view) return nullptr;
  auto it = OpenCalibrationDialogs().find(&view->Document());
  return it == OpenCalibrationDialogs().end() ? nullptr : it->second.data();
}

namespace {

// Looks through all the application's widgets and compares document addresses, so an equal copy of
// the document does not match.
CScopeView* CalibViewOfDocument(const core::ImageDocument& document) {
  for (QWidget* w : QApplication::allWidgets())
    if (auto* v = dynamic_cast<CScopeView*>(w); v && &v->Document() == &document) return v;
  return nullptr;
}

// The dialog of each document's view; one at a time per view.
class CalibrationDialogService : public core::CalibrationDialog {
 public:
  bool IsOpen(const core::ImageDocument& document) const override {
    auto it = OpenCalibrationDialogs().find(&document);
    return it != OpenCalibrationDialogs().end() && !it->second.isNull();
  }
  // Returns false and creates nothing if a dialog is already open or the document has no view.
  bool Open(core::ImageDocument& document, int objectiveIndex, const double line[4]) override {
    // An objective is calibrated only for the description its calibrate action handed over.
    if ((objectiveIndex >= 0 && !pendingNose_) || IsOpen(document)) return false;
    CScopeView* view = CalibViewOfDocument(document);
    if (!view) return false;
    auto* dlg = objectiveIndex >= 0 ? new CCalibrateDlg(view, objectiveIndex, pendingNose_, pendingOwner_)
                                    : new CCalibrateDlg(view, objectiveIndex);
    // Registered before show(), so IsOpen and CalibrationDialogOf already find the dialog when
    // showing it sets off events.
    OpenCalibrationDialogs()[&document] = dlg;
    dlg->show();
    // Gives the dialog its first pixel length; until then it has no line to calculate with.
    dlg->SetCalibrationLine(line);
    return true;
  }
  // Set just before a calibration starts and cleared straight after. The owner is a guarded
  // pointer, but the description is a plain one and must outlive its use.
  void HandOver(NosepieceInfo* nose, QWidget* owner) {
    pendingNose_ = nose;
    pendingOwner_ = owner;
  }
  void SetLine(core::ImageDocument& document, const double line[4]) override {
    auto it = OpenCalibrationDialogs().find(&document);
    if (it != OpenCalibrationDialogs().end() && it->second) it->second->SetCalibrationLine(line);
  }
  // The pointer is copied and the entry erased before closing. Closing can destroy the dialog,
  // whose destructor edits the same map, so the iterator must not be used after that.
  void Close(core::ImageDocument& document) override {
    auto it = OpenCalibrationDialogs().find(&document);
    if (it == OpenCalibrationDialogs().end()) return;
    QPointer<CCalibrateDlg> dlg = it->second;
    OpenCalibrationDialogs().erase(it);
    if (dlg) dlg->close();
  }

 private:
  NosepieceInfo* pendingNose_ = nullptr;
  QPointer<QWidget> pendingOwner_;
};

}  // namespace

void RegisterCalibrationDialog(core::ModuleRegistry& registry) {
  auto service = std::make_shared<CalibrationDialogService>();
  registry.Provide<core::CalibrationDialog>(service);
  // The nosepiece's calibrate actions: the line and the dialog on the active capture window.
  std::weak_ptr<CalibrationDialogService> weak = service;
  NoseCalibrationSeam() = [weak](int objective, NosepieceInfo& info) {
    auto* frame = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
    std::shared_ptr<CalibrationDialogService> s = weak.lock();
    if (!frame || !frame->View() || !s || objective < 0 || size_t(objective) >= info.objectives.size()) return;
    // A description other than the program's is a set-up window's working copy.
    s->HandOver(&info, &info == &TheNosepieceInfo() ? nullptr : QApplication::activeWindow());
    // The handed-over description is valid only during this call: Open refuses an objective as
    // soon as the next line has cleared it.
    frame->View()->StartCalibration(objective);
    s->HandOver(nullptr, nullptr);
  };
}
