/*
 * Creates the child controls of a camera section, names each by its number and places it in dialog
 * units, so that later code can reach it through the section's Control lookup. User actions run
 * the given handlers, while the setters for sliders change a control silently, which lets a
 * section show camera values without writing them back. A few further helpers find the camera, the
 * library entries and the capture window behind a section.
 */
#include "app/camera/SectionControls.h"

#include "app/camera/CameraPane.h"
#include "app/view/ScopeFrame.h"
#include "platform/lokyra/Lokyra.h"
#include "sdk/include/ICam.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QRegularExpression>

QRadioButton* AddSectionRadio(CCameraBaseDlg* s, int id, const char* text, int x, int y, int w, int h,
                              std::function<void()> clicked) {
  auto* b = new QRadioButton(QString::fromUtf8(text), s);
  b->setObjectName(QString::number(id));
  // With Qt's own exclusion on, a section could not clear all its buttons. With it off, a click on
  // a checked button unchecks it, which is why the handler below sets every button's state again.
  // setChecked does not emit clicked, so the loop does not call itself.
  b->setAutoExclusive(false);
  b->setGeometry(s->DialogUnits(x, y, w, h));
  if (clicked)
    QObject::connect(b, &QRadioButton::clicked, s, [s, b, clicked] {
      // One group per section: a click checks its button and clears the others.
      for (QRadioButton* o : s->findChildren<QRadioButton*>()) o->setChecked(o == b);
      clicked();
    });
  return b;
}

namespace {
template <class W>
W* Place(CCameraBaseDlg* s, W* w, int id, int x, int y, int width, int height) {
  if (id) w->setObjectName(QString::number(id));
  w->setGeometry(s->DialogUnits(x, y, width, height));
  return w;
}
}  // namespace

CScopeFrame* SectionActiveFrame(const CCameraBaseDlg* s) {
  CCameraPane* p = SectionPane(s);
  return dynamic_cast<CScopeFrame*>(p ? p->ActiveCaptureWindow() : nullptr);
}

QComboBox* AddSectionCombo(CCameraBaseDlg* s, int id, int x, int y, int w, int h, std::function<void()> chosen) {
  auto* c = Place(s, new QComboBox(s), id, x, y, w, h);
  // activated fires on a user's choice only, so filling the list or setting its index from code
  // does not run the handler.
  if (chosen) QObject::connect(c, &QComboBox::activated, s, [chosen](int) { chosen(); });
  return c;
}

QCheckBox* AddSectionCheck(CCameraBaseDlg* s, int id, const char* text, int x, int y, int w, int h,
                           std::function<void()> clicked) {
  auto* b = Place(s, new QCheckBox(QString::fromUtf8(text), s), id, x, y, w, h);
  if (clicked) QObject::connect(b, &QCheckBox::clicked, s, [clicked] { clicked(); });
  return b;
}

QPushButton* AddSectionButton(CCameraBaseDlg* s, int id, const char* text, int x, int y, int w, int h,
                              std::function<void()> clicked) {
  auto* b = Place(s, new QPushButton(QString::fromUtf8(text), s), id, x, y, w, h);
  // In a QDialog an auto-default button could be pressed by the Enter key.
  b->setAutoDefault(false);
  if (clicked) QObject::connect(b, &QPushButton::clicked, s, [clicked] { clicked(); });
  return b;
}

QLabel* AddSectionLabel(CCameraBaseDlg* s, int id, const char* text, int x, int y, int w, int h, Qt::Alignment align) {
  auto* l = Place(s, new QLabel(QString::fromUtf8(text), s), id, x, y, w, h);
  l->setAlignment(align | Qt::AlignVCenter);
  return l;
}

QSlider* AddSectionSlider(CCameraBaseDlg* s, int id, int x, int y, int w, int h, std::function<void(int)> moved) {
  auto* sl = Place(s, new QSlider(Qt::Horizontal, s), id, x, y, w, h);
  sl->setTickPosition(QSlider::NoTicks);
  // valueChanged also fires for changes made in code, so sections should go through
  // SetSliderPosition and SetSliderRange.
  if (moved) QObject::connect(sl, &QSlider::valueChanged, s, [moved](int v) { moved(v); });
  return sl;
}

void SetSliderRange(CCameraBaseDlg* s, int id, int low, int high) {
  if (auto* sl = qobject_cast<QAbstractSlider*>(s->Control(id))) {
    // A new range can move the current value into its limits, which would otherwise reach the
    // handler and write to the camera.
    const QSignalBlocker quiet(sl);
    sl->setRange(low, high);
  }
}

void SetSliderPosition(CCameraBaseDlg* s, int id, int position) {
  if (auto* sl = qobject_cast<QAbstractSlider*>(s->Control(id))) {
    const QSignalBlocker quiet(sl);
    sl->setValue(position);
  }
}

int SliderPosition(const CCameraBaseDlg* s, int id) {
  auto* sl = qobject_cast<QAbstractSlider*>(s->Control(id));
  return sl ? sl->value() : 0;
}

bool OptionSupported(ICam* cam, unsigned option) { return cam && cam->get_Option(option, nullptr) != E_NOTIMPL; }

void EnableSectionControl(CCameraBaseDlg* s, int id, bool on) {
  if (QWidget* w = s->Control(id)) w->setEnabled(on);
}

bool SectionControlEnabled(const CCameraBaseDlg* s, int id) {
  QWidget* w = s->Control(id);
  return w && w->isEnabled();
}

void SetDlgItemUIntIfChanged(CCameraBaseDlg* s, int id, unsigned value) {
  QWidget* w = s->Control(id);
  const QString text = QString::number(value);
  // Going through the text property serves labels, buttons and edit fields alike. Skipping equal
  // text keeps the cursor of an edit field in place.
  if (w && w->property("text").toString() != text) w->setProperty("text", text);
}

void SizeSection(CCameraBaseDlg* s, int w, int h) { s->resize(s->DialogUnits(0, 0, w, h).size()); }

// The backend kind must be tested before the cast, because state->camera can also be set for
// another backend.
ICam* SectionSdkCamera(const CameraControlState* state) {
  return state && state->backendKind == kBackendSdk ? static_cast<ICam*>(state->camera) : nullptr;
}

const HarvexEntries* SectionHarvex(const CCameraBaseDlg* s) { return s->pane ? &s->pane->Env().harvex : nullptr; }

QString BitsText(int bits) {
  // The text comes from a language file: only its one integer conversion is filled in.
  QString t = LoText("ids_bits");
  static const QRegularExpression number(QStringLiteral("%[-+ #0]*[0-9]*[dui]"));
  // The text is never used as a printf format. "%d bit" with 12 becomes "12 bit", and a doubled
  // percent sign is reduced to one afterwards.
  t.replace(number, QString::number(bits));
  t.replace(QStringLiteral("%%"), QStringLiteral("%"));
  return t;
}
