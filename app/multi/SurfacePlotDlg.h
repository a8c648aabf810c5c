// The modal "3D Surface" dialog around the surface plot: angle sliders, the axes box, mouse
// rotation, panning and wheel zoom, and two foldable tab pages for render mode and lighting.
// "Axis" and "EnableLight" are kept under the image-operation key's "3DDlg" subkey.
#pragma once

#include <QDialog>
#include <QPoint>

class C3DDlg;
class C3DSurface;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
struct PackedDib;
namespace core {
struct AppContext;
}

class CRenderModeDlg : public QWidget {
 public:
  explicit CRenderModeDlg(C3DDlg* owner);
  // Controls from the surface's values.
  void Setup();

  QCheckBox *trueColour, *polygon;
  QRadioButton *line, *quads, *triangle;
  QSlider *horizontal, *vertical;
  QLabel *horizontalText, *verticalText;

 private:
  void OnTrueColour();
  void OnMode(int mode);
  C3DDlg* owner_;
};

class CLightingDlg : public QWidget {
 public:
  explicit CLightingDlg(C3DDlg* owner);
  // Sliders and texts from the surface; "Enable Light" from its lighting flag.
  void Setup();
  // "Enable Light" as the user clicks it: stores the value, switches lighting and the sliders.
  void OnEnableLight();
  void EnableSliders(bool on);

  QCheckBox* enable;
  QSlider *ambient, *specular, *shininess, *x, *y, *z;
  QLabel *ambientText, *specularText, *shininessText, *xText, *yText, *zText;

 private:
  C3DDlg* owner_;
};

class C3DDlg : public QDialog {
 public:
  // The image must be 24-bit and outlive the dialog; it is never changed.
  explicit C3DDlg(const PackedDib* image, QWidget* parent = nullptr);
  ~C3DDlg() override;

  C3DSurface* Surface() const { return surface_; }
  CRenderModeDlg* RenderPage() const { return render_; }
  CLightingDlg* LightingPage() const { return lighting_; }
  QSlider* XSlider() const { return xSlider_; }
  QSlider* ZSlider() const { return zSlider_; }
  QCheckBox* AxesBox() const { return shown_; }
  QTabWidget* Tabs() const { return tabs_; }
  bool Expanded() const { return expanded_; }

  // The dialog's commands.
  void OnExpand();
  void OnReset();
  void OnAxesShown();
  // Mouse input in dialog coordinates.
  void OnButton(Qt::MouseButton button, bool down, QPoint at);
  void OnMouseMove(QPoint at);
  void OnWheel(int delta);

  // Stored flags of the image-operation key (false when missing or of another type or size).
  static bool StoredFlag(const char* name);
  static void StoreFlag(const char* name, bool on);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void SetupAngleSliders();
  void ShowAngles();
  QRect PlotRect() const;

  C3DSurface* surface_;
  QSlider *xSlider_, *zSlider_;
  QLabel *xText_, *zText_;
  QCheckBox* shown_;
  QPushButton* expand_;
  QPoint last_;
  bool expanded_ = false;
  int tabsWidth_ = 0;
  QTabWidget* tabs_;
  CRenderModeDlg* render_;
  CLightingDlg* lighting_;
};

// Start-up: the image view's surface plot command runs the dialog on its private copy (the
// core::SurfacePlot service).
void RegisterSurfacePlot(core::AppContext& context);
