/*
 * Builds and runs the modal surface-plot dialog: a plot widget with two angle sliders and a
 * fold-out tab widget holding a render-mode page and a lighting page. The pages and the dialog
 * share one SurfaceState, owned by the plot; a control's handler writes its value there and
 * invalidates the plot, so that the next paint picks it up. Mouse input on the plot reaches the
 * dialog through an event filter and turns, pans or zooms that same state. The plot must exist and
 * be reset before the pages are built, because their constructors read its state. Two switches,
 * axes and lighting, are also kept in the settings key.
 */
#include "app/multi/SurfacePlotDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "app/core/AppContext.h"
#include "app/core/Dpi.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/PackedDib.h"
#include "app/multi/Surface3D.h"
#include "app/core/PddllKey.h"
#include "app/core/SurfacePlot.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// Settings section of the stored flags "Axis" and "EnableLight"; a different name here would make
// both read as off until they are stored again.
constexpr const char* kSurfaceKey = "3DDlg";

// The tick distance doubles as the page step. Callers may pass a tenth of an image side, so a side
// of 7 pixels gives 0, which is raised to 1.
QSlider* SurfaceSlider(QWidget* parent, const char* id, int lo, int hi, int tick) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setObjectName(id);
  s->setRange(lo, hi);
  s->setTickPosition(QSlider::TicksBelow);
  s->setTickInterval(std::max(1, tick));
  s->setPageStep(std::max(1, tick));
  return s;
}

QLabel* SurfaceLabel(QWidget* parent, const char* id, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(id);
  return l;
}

// A slider's position set by the dialog, not by the user: no change notification.
void SurfPlaceSlider(QSlider* s, int value) {
  // setValue still clamps to the slider's range, but valueChanged is held back, so the caller has
  // to set the slider's text label itself.
  const QSignalBlocker block(s);
  s->setValue(value);
}

// Divides by the slider's span, which gives the fraction for ranges that start at 0: position 25
// on a 0 to 50 slider reads "0.50".
QString SurfFraction(int position, const QSlider* s) {
  return QString::asprintf("%.2f", double(float(position) / float(s->maximum() - s->minimum())));
}

}  // namespace

// ---- render-mode page --------------------------------------------------------------------------

CRenderModeDlg::CRenderModeDlg(C3DDlg* owner) : QWidget(owner), owner_(owner) {
  setObjectName("IDD_RENDER_MODE");
  auto* box = new QVBoxLayout(this);
  trueColour = new QCheckBox("True Color", this);
  trueColour->setObjectName("1659");
  polygon = new QCheckBox("Polygon", this);
  polygon->setObjectName("1652");
  box->addWidget(trueColour);
  auto* modes = new QGroupBox("Mode", this);
  modes->setObjectName("mode");
  auto* modeBox = new QVBoxLayout(modes);
  line = new QRadioButton("Line", modes);
  line->setObjectName("1649");
  quads = new QRadioButton("Quads", modes);
  quads->setObjectName("1650");
  triangle = new QRadioButton("Triangle", modes);
  triangle->setObjectName("1651");
  for (QRadioButton* r : {line, quads, triangle}) {
    // Without auto-exclusion a click toggles just the clicked button, so OnMode sets all three;
    // this also ticks the current mode's button again when it is clicked a second time.
    r->setAutoExclusive(false);
    modeBox->addWidget(r);
  }
  modeBox->addWidget(polygon);
  box->addWidget(modes);
  auto* steps = new QGroupBox("Sampling", this);
  steps->setObjectName("sampling");
  auto* grid = new QGridLayout(steps);
  horizontal = SurfaceSlider(steps, "1654", 1, 10, 2);
  vertical = SurfaceSlider(steps, "1653", 1, 10, 2);
  horizontalText = SurfaceLabel(steps, "1657", "");
  verticalText = SurfaceLabel(steps, "1658", "");
  grid->addWidget(SurfaceLabel(steps, "horizontal", "Horizontal"), 0, 0);
  grid->addWidget(horizontal, 0, 1);
  grid->addWidget(horizontalText, 0, 2);
  grid->addWidget(SurfaceLabel(steps, "vertical", "Vertical"), 1, 0);
  grid->addWidget(vertical, 1, 1);
  grid->addWidget(verticalText, 1, 2);
  box->addWidget(steps);
  box->addStretch(1);
  lokyra_dialog(this, "IDD_RENDER_MODE");
  // Runs before the connections below, so filling the controls cannot write back into the state.
  Setup();

  connect(trueColour, &QCheckBox::clicked, this, [this] { OnTrueColour(); });
  connect(polygon, &QCheckBox::clicked, this, [this] {
    owner_->Surface()->State().polygonFill = polygon->isChecked();
    owner_->Surface()->Invalidate();
  });
  connect(line, &QRadioButton::clicked, this, [this] { OnMode(0); });
  connect(quads, &QRadioButton::clicked, this, [this] { OnMode(1); });
  connect(triangle, &QRadioButton::clicked, this, [this] { OnMode(2); });
  // The horizontal slider sets the distance between sampled columns and the vertical one that
  // between rows; a smaller step gives a finer and larger mesh.
  connect(horizontal, &QSlider::valueChanged, this, [this](int v) {
    owner_->Surface()->State().columnStep = v;
    horizontalText->setText(QString::number(v));
    owner_->Surface()->Invalidate();
  });
  connect(vertical, &QSlider::valueChanged, this, [this](int v) {
    owner_->Surface()->State().rowStep = v;
    verticalText->setText(QString::number(v));
    owner_->Surface()->Invalidate();
  });
}

// Copies the state into the controls, never the other way. It needs no guard against the handlers:
// setChecked does not emit clicked, and the sliders are placed with their signals blocked.
void CRenderModeDlg::Setup() {
  const SurfaceState& s = owner_->Surface()->State();
  trueColour->setChecked(s.trueColour);
  polygon->setChecked(s.polygonFill);
  line->setChecked(s.renderMode == 0);
  quads->setChecked(s.renderMode == 1);
  triangle->setChecked(s.renderMode == 2);
  polygon->setEnabled(s.renderMode != 0);
  SurfPlaceSlider(horizontal, s.columnStep);
  SurfPlaceSlider(vertical, s.rowStep);
  horizontalText->setText(QString::number(s.columnStep));
  verticalText->setText(QString::number(s.rowStep));
}

// Keeps the rule that lighting is on only together with true colour; OnEnableLight keeps it from
// the other side. The lighting page is used without a null test because a click can only arrive
// after the dialog's constructor has made both pages.
void CRenderModeDlg::OnTrueColour() {
  SurfaceState& s = owner_->Surface()->State();
  const bool on = trueColour->isChecked();
  s.trueColour = on;
  CLightingDlg* light = owner_->LightingPage();
  // The lighting needs the pixel colours: without them it goes off and cannot be switched on.
  light->enable->setEnabled(on);
  if (!on) {
    // setChecked does not emit clicked, so OnEnableLight does not run. The state and the sliders
    // are therefore switched off by hand, and the stored "EnableLight" flag keeps its value.
    light->enable->setChecked(false);
    s.lighting = false;
    light->EnableSliders(false);
  }
  owner_->Surface()->Invalidate();
}

// Line mode has no fill, so the state's flag is cleared while the Polygon box keeps its tick,
// merely disabled. Going back to quads or triangles reads that tick again: ticked, then Line gives
// false, then Quads gives true.
void CRenderModeDlg::OnMode(int mode) {
  SurfaceState& s = owner_->Surface()->State();
  s.renderMode = mode;
  line->setChecked(mode == 0);
  quads->setChecked(mode == 1);
  triangle->setChecked(mode == 2);
  if (mode == 0) {
    s.polygonFill = false;
    polygon->setEnabled(false);
  } else {
    polygon->setEnabled(true);
    s.polygonFill = polygon->isChecked();
  }
  owner_->Surface()->Invalidate();
}

// ---- lighting page -----------------------------------------------------------------------------

CLightingDlg::CLightingDlg(C3DDlg* owner) : QWidget(owner), owner_(owner) {
  setObjectName("IDD_LIGHTING");
  const C3DSurface* surface = owner->Surface();
  const int w = surface->ImageWidth(), h = surface->ImageHeight();
  // The light can be raised to twice the largest sampled luminance, which is the mesh's height
  // measure: a maximum of 200 gives a slider from 0 to 400 with ticks 40 apart.
  const int yMax = 2 * surface->State().stats.maxLuminance;
  auto* box = new QVBoxLayout(this);
  enable = new QCheckBox("Enable Light", this);
  enable->setObjectName("1660");
  box->addWidget(enable);
  auto* grid = new QGridLayout;
  ambient = SurfaceSlider(this, "1662", 0, 100, 10);
  specular = SurfaceSlider(this, "1664", 0, 50, 5);
  shininess = SurfaceSlider(this, "1666", 0, 100, 10);
  ambientText = SurfaceLabel(this, "1669", "");
  specularText = SurfaceLabel(this, "1668", "");
  shininessText = SurfaceLabel(this, "1667", "");
  int row = 0;
  // The tuples must all have the same type to form one initializer list; row moves on in the last
  // addWidget of the loop body.
  for (auto [name, text, slider, value] :
       {std::tuple{"ambient", "Ambient", ambient, ambientText}, std::tuple{"specular", "Specular", specular, specularText},
        std::tuple{"shininess", "Shininess", shininess, shininessText}}) {
    grid->addWidget(SurfaceLabel(this, name, text), row, 0);
    grid->addWidget(slider, row, 1);
    grid->addWidget(value, row++, 2);
  }
  box->addLayout(grid);
  auto* position = new QGroupBox("Light Position", this);
  position->setObjectName("position");
  auto* pgrid = new QGridLayout(position);
  x = SurfaceSlider(position, "1671", 0, w, w / 10);
  y = SurfaceSlider(position, "1674", 0, yMax, yMax / 10);
  z = SurfaceSlider(position, "1677", 0, h, h / 10);
  xText = SurfaceLabel(position, "1672", "");
  yText = SurfaceLabel(position, "1675", "");
  zText = SurfaceLabel(position, "1678", "");
  row = 0;
  for (auto [name, text, slider, value] : {std::tuple{"x", "X", x, xText}, std::tuple{"y", "Y", y, yText},
                                           std::tuple{"z", "Z", z, zText}}) {
    pgrid->addWidget(SurfaceLabel(position, name, text), row, 0);
    pgrid->addWidget(slider, row, 1);
    pgrid->addWidget(value, row++, 2);
  }
  box->addWidget(position);
  box->addStretch(1);
  lokyra_dialog(this, "IDD_LIGHTING");
  Setup();
  // The stored flag overrides the lighting state that Setup has just shown. OnEnableLight is
  // called directly because setChecked does not emit clicked.
  enable->setChecked(C3DDlg::StoredFlag("EnableLight"));
  OnEnableLight();

  connect(enable, &QCheckBox::clicked, this, [this] { OnEnableLight(); });
  // The inner handler copies the slider, label and member pointer, since it outlives this
  // constructor's locals. It stores position over span: 30 of 0 to 100 becomes 0.3.
  auto fraction = [this](QSlider* slider, QLabel* text, float SurfaceState::*member) {
    connect(slider, &QSlider::valueChanged, this, [this, slider, text, member](int v) {
      owner_->Surface()->State().*member = float(v) / float(slider->maximum() - slider->minimum());
      text->setText(SurfFraction(v, slider));
      owner_->Surface()->Invalidate();
    });
  };
  fraction(ambient, ambientText, &SurfaceState::ambient);
  fraction(specular, specularText, &SurfaceState::specular);
  fraction(shininess, shininessText, &SurfaceState::shininess);
  // Light positions are stored as whole slider units, without scaling: x and z run over the
  // image's width and height, y over the luminance range.
  auto place = [this](QSlider* slider, QLabel* text, float SurfaceVec::*member) {
    connect(slider, &QSlider::valueChanged, this, [this, text, member](int v) {
      owner_->Surface()->State().light.*member = float(v);
      text->setText(QString::number(v));
      owner_->Surface()->Invalidate();
    });
  };
  place(x, xText, &SurfaceVec::x);
  place(y, yText, &SurfaceVec::y);
  place(z, zText, &SurfaceVec::z);
}

// Shows the state in the controls without changing it or the stored flag. The checkbox's own
// enabled state is left alone here; OnReset sets it afterwards.
void CLightingDlg::Setup() {
  const SurfaceState& s = owner_->Surface()->State();
  // Inverse of the constructor's fraction handlers, so span must match each slider's range there.
  // The position is truncated and the text follows the position, not the value: 0.125 with span 50
  // gives 6.25, placed at 6 and shown as "0.12", while the state keeps 0.125.
  auto fraction = [](QSlider* slider, QLabel* text, float value, int span) {
    const int pos = int(float(span) * value);
    SurfPlaceSlider(slider, pos);
    text->setText(SurfFraction(pos, slider));
  };
  fraction(ambient, ambientText, s.ambient, 100);
  fraction(specular, specularText, s.specular, 50);
  fraction(shininess, shininessText, s.shininess, 100);
  auto place = [](QSlider* slider, QLabel* text, float value) {
    SurfPlaceSlider(slider, int(value));
    text->setText(QString::number(int(value)));
  };
  place(x, xText, s.light.x);
  place(y, yText, s.light.y);
  place(z, zText, s.light.z);
  enable->setChecked(s.lighting);
  EnableSliders(s.lighting);
}

void CLightingDlg::EnableSliders(bool on) {
  for (QSlider* s : {ambient, specular, shininess, x, y, z}) s->setEnabled(on);
}

// Takes the checkbox as the truth, stores it and passes it to the state and the sliders. Also
// called once from the constructor, where it writes back the flag just read.
void CLightingDlg::OnEnableLight() {
  const bool on = enable->isChecked();
  C3DDlg::StoreFlag("EnableLight", on);
  SurfaceState& s = owner_->Surface()->State();
  s.lighting = on;
  EnableSliders(on);
  if (on) {
    CRenderModeDlg* render = owner_->RenderPage();
    // Lighting needs the pixel colours, so true colour is forced on along with it. The tick alone
    // would not do this, as setChecked does not run OnTrueColour; hence the state is set as well.
    if (render) render->trueColour->setChecked(true);
    s.trueColour = true;
  }
  owner_->Surface()->Invalidate();
}

// ---- the dialog --------------------------------------------------------------------------------

C3DDlg::C3DDlg(const PackedDib* image, QWidget* parent) : QDialog(parent), render_(nullptr), lighting_(nullptr) {
  setObjectName("IDD_3DDLG");
  setWindowTitle("3D Surface");
  setMouseTracking(true);
  auto* outer = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  surface_ = new C3DSurface(image, this);
  surface_->setMinimumSize(ScaleDpi(400), ScaleDpi(360));
  // The filter sits on the widget that receives the plot's mouse input, so the handling can stay
  // in the dialog, next to the angle sliders it has to update.
  surface_->InputWidget()->installEventFilter(this);
  left->addWidget(surface_, 1);
  auto* grid = new QGridLayout;
  xSlider_ = SurfaceSlider(this, "1686", -90, -10, 8);
  zSlider_ = SurfaceSlider(this, "1684", -90, 90, 18);
  xText_ = SurfaceLabel(this, "1685", "");
  zText_ = SurfaceLabel(this, "1683", "");
  xText_->setMinimumWidth(ScaleDpi(28));
  grid->addWidget(SurfaceLabel(this, "xlabel", "X"), 0, 0);
  grid->addWidget(xSlider_, 0, 1);
  grid->addWidget(xText_, 0, 2);
  grid->addWidget(SurfaceLabel(this, "zlabel", "Z"), 1, 0);
  grid->addWidget(zSlider_, 1, 1);
  grid->addWidget(zText_, 1, 2);
  left->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  shown_ = new QCheckBox("Show Axes", this);
  shown_->setObjectName("1682");
  expand_ = new QPushButton(">>", this);
  expand_->setObjectName("1680");
  auto* reset = new QPushButton("Reset", this);
  reset->setObjectName("1681");
  auto* close = new QPushButton("Close", this);
  close->setObjectName("2");
  buttons->addWidget(shown_);
  buttons->addStretch(1);
  buttons->addWidget(expand_);
  buttons->addWidget(reset);
  buttons->addWidget(close);
  left->addLayout(buttons);
  outer->addLayout(left, 1);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("1687");
  outer->addWidget(tabs_);

  lokyra_dialog(this, "IDD_3DDLG");
  expand_->setText(">>");
  // Reset comes before the sliders and pages are filled, because they read the state it leaves.
  surface_->Reset();
  SetupAngleSliders();

  // The render page is made first: building the lighting page can switch lighting on, which then
  // ticks True Color on the render page.
  render_ = new CRenderModeDlg(this);
  lighting_ = new CLightingDlg(this);
  tabs_->addTab(render_, LoText("ids_3drender"));
  tabs_->addTab(lighting_, LoText("ids_3dlight"));
  tabs_->setCurrentIndex(0);
  // Starts folded: the pages are out of sight until ">>".
  tabsWidth_ = tabs_->sizeHint().width() + outer->spacing();
  tabs_->setVisible(false);

  shown_->setChecked(StoredFlag("Axis"));
  OnAxesShown();

  // The sliders set absolute angles in degrees, X the tilt and Z the turn, whereas a drag changes
  // the state first and then moves the sliders through ShowAngles.
  connect(xSlider_, &QSlider::valueChanged, this, [this](int v) {
    surface_->State().tilt = float(v);
    xText_->setText(QString::number(v));
    surface_->Invalidate();
  });
  connect(zSlider_, &QSlider::valueChanged, this, [this](int v) {
    surface_->State().turn = float(v);
    zText_->setText(QString::number(v));
    surface_->Invalidate();
  });
  connect(shown_, &QCheckBox::clicked, this, [this] { OnAxesShown(); });
  connect(expand_, &QPushButton::clicked, this, [this] { OnExpand(); });
  connect(reset, &QPushButton::clicked, this, [this] { OnReset(); });
  connect(close, &QPushButton::clicked, this, [this] { reject(); });
}

// The plot is a child widget, deleted by the base class after this destructor has finished. Taking
// the filter off first keeps late events from being sent to a dialog that is already partly
// destroyed.
C3DDlg::~C3DDlg() { surface_->InputWidget()->removeEventFilter(this); }

// After a reset turn and tilt are 0 until the pending layout adds its steps at the next paint. The
// sliders therefore show the steps, by default tilt -44 and turn 10, which are the angles that
// paint will arrive at.
void C3DDlg::SetupAngleSliders() {
  const SurfaceState& s = surface_->State();
  SurfPlaceSlider(xSlider_, int(s.tiltStepAtLayout));
  SurfPlaceSlider(zSlider_, int(s.turnStepAtLayout));
  xText_->setText(QString::number(int(s.tiltStepAtLayout)));
  zText_->setText(QString::number(int(s.turnStepAtLayout)));
}

// The texts take the state's angle rather than the slider's position: a tilt of -95 would put the
// slider at its end, -90, but still read "-95".
void C3DDlg::ShowAngles() {
  const SurfaceState& s = surface_->State();
  SurfPlaceSlider(xSlider_, int(s.tilt));
  SurfPlaceSlider(zSlider_, int(s.turn));
  xText_->setText(QString::number(int(s.tilt)));
  zText_->setText(QString::number(int(s.turn)));
}

// A missing key and a missing value both read as off; any value other than 0 reads as on.
bool C3DDlg::StoredFlag(const char* name) {
  PddllKey* key = PddllKey::Current();
  return key && key->GetDword(kSurfaceKey, name).value_or(0) != 0;
}

void C3DDlg::StoreFlag(const char* name, bool on) {
  // Without the key, or when it cannot be written, the setting holds for this dialog only.
  if (PddllKey* key = PddllKey::Current()) key->SetDword(kSurfaceKey, name, on ? 1 : 0);
}

void C3DDlg::OnExpand() {
  expanded_ = !expanded_;
  // Read before the tabs change visibility, so the new width is counted from the window as the
  // user had it. With tabs 220 wide, a 500 wide window grows to 720 and folds back to 500, but
  // never below the minimum size hint.
  const QSize size = this->size();
  tabs_->setVisible(expanded_);
  resize(expanded_ ? size.width() + tabsWidth_ : std::max(minimumSizeHint().width(), size.width() - tabsWidth_),
         size.height());
  expand_->setText(expanded_ ? "<<" : ">>");
}

// The state is reset first, then the controls are filled from it. Both pages must exist, so this
// cannot be called while the constructor is still building them.
void C3DDlg::OnReset() {
  surface_->Reset();
  SetupAngleSliders();
  render_->Setup();
  lighting_->Setup();
  // Lifts the block that OnTrueColour may have left on the checkbox, as the lighting page's Setup
  // does not touch it.
  lighting_->enable->setEnabled(surface_->State().trueColour);
}

void C3DDlg::OnAxesShown() {
  surface_->State().axesShown = shown_->isChecked();
  surface_->Invalidate();
  StoreFlag("Axis", shown_->isChecked());
}

// The plot's rectangle in dialog coordinates, the system in which the mouse positions below are
// compared.
QRect C3DDlg::PlotRect() const { return QRect(surface_->mapTo(this, QPoint(0, 0)), surface_->size()); }

// The left button rotates and the right one pans, each with its own flag and anchor. A press
// records the anchor in dialog coordinates, the same ones OnMouseMove hands to DragTo, so a drag
// is measured from the press and not from where the last one ended.
void C3DDlg::OnButton(Qt::MouseButton button, bool down, QPoint at) {
  if (!PlotRect().contains(at)) return;
  SurfaceState& s = surface_->State();
  if (button == Qt::LeftButton) {
    if (down) s.lastRotateX = at.x(), s.lastRotateY = at.y();
    s.rotating = down;
  } else if (button == Qt::RightButton) {
    if (down) s.lastPanX = at.x(), s.lastPanY = at.y();
    s.panning = down;
  }
}

void C3DDlg::OnMouseMove(QPoint at) {
  // Kept even for positions outside the plot, because OnWheel uses it to decide whether the
  // pointer is over the plot.
  last_ = at;
  if (!PlotRect().contains(at)) return;
  surface_->DragTo(at.x(), at.y());
  // Only a rotation changes the angles, so panning leaves the sliders alone.
  if (surface_->State().rotating) ShowAngles();
}

void C3DDlg::OnWheel(int delta) {
  if (!PlotRect().contains(last_)) return;
  // The widget's width is in logical pixels and is converted to device pixels for the zoom: 400 at
  // a ratio of 1.5 passes 600. A refused scale needs no repaint.
  const qreal dpr = surface_->devicePixelRatioF();
  if (WheelSurface(surface_->State(), delta, int(surface_->width() * dpr))) surface_->Invalidate();
}

// Positions are mapped from the input widget to the dialog before use. Returning true consumes the
// event, so the input widget does not handle it as well; other event types go on to the base
// class.
bool C3DDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == surface_->InputWidget()) {
    QWidget* input = surface_->InputWidget();
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        OnButton(e->button(), event->type() == QEvent::MouseButtonPress, input->mapTo(this, e->position().toPoint()));
        return true;
      }
      case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        OnMouseMove(input->mapTo(this, e->position().toPoint()));
        return true;
      }
      case QEvent::Wheel: {
        auto* e = static_cast<QWheelEvent*>(event);
        // Refreshed from the wheel event itself, as the pointer may have come over the plot
        // without a move being seen.
        last_ = input->mapTo(this, e->position().toPoint());
        OnWheel(e->angleDelta().y());
        return true;
      }
      default: break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Mouse tracking is on for the dialog, so moves over its own area arrive here without a button
// held and keep last_ current.
void C3DDlg::mouseMoveEvent(QMouseEvent* event) {
  QDialog::mouseMoveEvent(event);
  OnMouseMove(event->position().toPoint());
}

namespace {

// The dialog over the main window.
class SurfacePlotModule : public core::SurfacePlot {
 public:
  explicit SurfacePlotModule(const core::AppContext& context) : context_(context) {}
  void Show(PackedDib* copy) override {
    // The cast yields null when there is no main window, and the dialog then has no parent. exec
    // blocks, so Show returns only after the dialog is closed.
    C3DDlg dlg(copy, qobject_cast<QWidget*>(context_.mainWindow.data()));
    dlg.exec();
  }

 private:
  // Held by reference: the context must outlive the module that is registered in it.
  const core::AppContext& context_;
};

}  // namespace

void RegisterSurfacePlot(core::AppContext& context) {
  context.registry.Provide<core::SurfacePlot>(std::make_shared<SurfacePlotModule>(context));
}
