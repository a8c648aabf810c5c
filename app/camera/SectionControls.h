// Small helpers the camera sections build their templates with: controls placed in dialog units
// and named by their id, the camera's interfaces by backend, typed numbers, and the "ids_bits"
// text with its one number.
#pragma once

#include "app/camera/CameraBaseDlg.h"

#include <QComboBox>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <charconv>
#include <cmath>
#include <functional>
#include <optional>

class QAbstractSlider;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class CCameraPane;
class CScopeFrame;
struct ICam;
struct HarvexEntries;

CCameraPane* TheCameraPaneObject();

// A radio button at the template rectangle. The section checks its buttons itself; a click
// checks the button, clears the section's other radio buttons and runs the handler.
QRadioButton* AddSectionRadio(CCameraBaseDlg* s, int id, const char* text, int x, int y, int w, int h,
                              std::function<void()> clicked = {});
// A drop-down list at the template rectangle; chosen runs after the user picked an item.
QComboBox* AddSectionCombo(CCameraBaseDlg* s, int id, int x, int y, int w, int h, std::function<void()> chosen = {});
QCheckBox* AddSectionCheck(CCameraBaseDlg* s, int id, const char* text, int x, int y, int w, int h,
                           std::function<void()> clicked = {});
QPushButton* AddSectionButton(CCameraBaseDlg* s, int id, const char* text, int x, int y, int w, int h,
                              std::function<void()> clicked = {});
// A static text; id 0 for a label nothing refers to.
QLabel* AddSectionLabel(CCameraBaseDlg* s, int id, const char* text, int x, int y, int w, int h,
                        Qt::Alignment align = Qt::AlignLeft);
// A horizontal trackbar without ticks; moved runs with the new position when the user moves it
// (not when the section sets it).
QSlider* AddSectionSlider(CCameraBaseDlg* s, int id, int x, int y, int w, int h, std::function<void(int)> moved = {});
// Sets a trackbar's range or position without telling its handler.
void SetSliderRange(CCameraBaseDlg* s, int id, int low, int high);
void SetSliderPosition(CCameraBaseDlg* s, int id, int position);
int SliderPosition(const CCameraBaseDlg* s, int id);
// Enables or disables a control; nothing when it is missing.
void EnableSectionControl(CCameraBaseDlg* s, int id, bool on);
bool SectionControlEnabled(const CCameraBaseDlg* s, int id);
// Shows the value as "%u" in the control; the text is rewritten only when it differs.
void SetDlgItemUIntIfChanged(CCameraBaseDlg* s, int id, unsigned value);
// Size of the section from its template size in dialog units.
void SizeSection(CCameraBaseDlg* s, int w, int h);

// An option counts as supported when a read without a value location does not answer E_NOTIMPL.
bool OptionSupported(ICam* cam, unsigned option);

// The open SDK camera (kind 1 with a camera), or null.
ICam* SectionSdkCamera(const CameraControlState* state);
// The second library's entries of the pane, or null (no pane).
const HarvexEntries* SectionHarvex(const CCameraBaseDlg* s);

// The section's controls by id; null when missing or of another kind.
inline QComboBox* SectionCombo(const CCameraBaseDlg* s, int id) { return qobject_cast<QComboBox*>(s->Control(id)); }
inline QSlider* SectionSlider(const CCameraBaseDlg* s, int id) { return qobject_cast<QSlider*>(s->Control(id)); }
// The pane the section sits in; the one camera pane when it was built without one.
inline CCameraPane* SectionPane(const CCameraBaseDlg* s) { return s->pane ? s->pane : TheCameraPaneObject(); }
// The pane's active capture window, or null.
CScopeFrame* SectionActiveFrame(const CCameraBaseDlg* s);

// The localised "ids_bits" with its number put in.
QString BitsText(int bits);

// Names the control by its id and places it at the template's rectangle (dialog units).
template <class W>
W* PlaceControl(CCameraBaseDlg* section, W* control, int id, int x, int y, int w, int h) {
  if (id) control->setObjectName(QString::number(id));
  control->setGeometry(section->DialogUnits(x, y, w, h));
  return control;
}


// A typed number read as in the C locale whatever the user's locale: white space at both ends is
// ignored, a leading '+' is allowed, and nothing may follow the number.
inline std::optional<double> ParseCNumber(const QString& text) {
  QByteArray t = text.trimmed().toLatin1();
  if (t.startsWith('+') && t.size() > 1 && t[1] != '-') t.remove(0, 1);
  if (t.isEmpty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(t.constData(), t.constData() + t.size(), v);
  if (ec == std::errc::result_out_of_range) return t.startsWith('-') ? -HUGE_VAL : HUGE_VAL;
  if (ec != std::errc() || end != t.constData() + t.size()) return std::nullopt;
  return v;
}
