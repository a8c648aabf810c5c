/*
 * Starts the measurement module and holds the state its other code reads: the open registry key,
 * scaled screen sizes, label names, label font, cursors and the change hook. InitMeasureModule
 * sets sizes, names and factory defaults first, and only then opens the key and loads stored
 * settings, definitions and cursors. The RegRead and RegWrite accessors go through MeasureKeyOpen,
 * so without a key reads give their defaults and writes fail. All of this is plain global state
 * without locking.
 */
#include "app/measure/settings/MeasureModule.h"

#include "app/measure/settings/Definitions.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/NamePrefixes.h"
#include "app/core/Dpi.h"
#include "app/core/LengthUnits.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/core/Profile.h"
#include "app/core/ZoomTable.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/registry/Registry.h"
#include "platform/win/Utf.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSvgRenderer>
#include <QWidget>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

double MIN_HIT_DISTANCE = 3.2;
int32_t HANDLE_HALF_SIZE = 3;
int32_t ANGLE_MARKER_RADIUS = 13;

QString labelItemNames[24];

const char* const kMeasureClipboardFormat = "application/x-quarvel-measure;guid={CBC50363-6CCA-4883-94E1-6055C1454EA1}";

namespace {

const char* const kLabelItemKeys[24] = {
    "ids_none",       "ids_coordinates", "ids_sheet5",     "ids_perimeter", "ids_sheet9",       "ids_labelaxis",
    "ids_radius",     "ids_sheet3",      "ids_angle",      "ids_sheet4",    "ids_labelwidthheight", "ids_name",
    "ids_ecce",       "ids_seglength",   "ids_ttllength",  "ids_avglength", "ids_pdegree",      "ids_hollowness",
    "ids_fratio",     "ids_meanintensity", "ids_segdistance", "ids_ttldistance", "ids_avgdistance", "ids_ncr",
};

// Not owned: it points at the profile's store, so the profile must outlive its use here.
reg::Registry* g_store = nullptr;
std::string g_keyPath;
bool g_keyOpen = false;
QFont g_labelFont;
MeasureChangeHook g_hook;

// Cursors of the cursor settings 1..3 and of the tools: resources 555, 273, 272 and 536.
struct CursorSet {
  bool loaded = false;
  // The order follows kCursorResources, and MeasureCursor and LabelCursor pick by index, so a
  // reordering has to change all three.
  QCursor byResource[4];  // 536, 272, 273, 555
};
CursorSet g_cursors;
std::unique_ptr<QCursor> g_moveCursor;
const int kCursorResources[4] = {536, 272, 273, 555};

QCursor LoadSvgCursor(int resource) {
  QSvgRenderer svg(QString(":/measure/cursor%1.svg").arg(resource));
  if (!svg.isValid()) return QCursor(Qt::CrossCursor);
  // Scales a 32 pixel cursor with the screen: at 144 DPI the side is 48 and the hot spot, its
  // middle, is (24, 24).
  const int side = MulDiv(32, ScreenDpiX(), 96);
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  svg.render(&painter);
  // The painter has to let go of the pixmap before the cursor is made from it.
  painter.end();
  return QCursor(pixmap, side / 2, side / 2);
}

void LoadCursors() {
  for (int i = 0; i < 4; ++i) g_cursors.byResource[i] = LoadSvgCursor(kCursorResources[i]);
  g_cursors.loaded = true;
}


}  // namespace


const char* LabelItemKey(int item) { return item >= 0 && item < 24 ? kLabelItemKeys[item] : ""; }

// Both are needed: InitMeasureModule sets g_store before it tries to create the key, so a store
// alone doesn't mean the key can be used.
bool MeasureKeyOpen() { return g_keyOpen && g_store; }
reg::Registry* MeasureStore() { return g_store; }
const std::string& MeasureKeyPath() { return g_keyPath; }

void InitMeasureModule(Profile* profile) {
  const int dpi = ScreenDpiX();
  MIN_HIT_DISTANCE = 3.2 * dpi / 96;
  ANGLE_MARKER_RADIUS = MulDiv(13, dpi, 96);
  HANDLE_HALF_SIZE = MulDiv(3, dpi, 96);
  for (int i = 0; i < 24; ++i) labelItemNames[i] = LoText(kLabelItemKeys[i]);
  // Puts factory values in place before the early return below, so a module without a key still
  // has usable defaults.
  SetFactoryMeasureDefaults();
  // The clipboard format is a fixed MIME type: nothing to register.
  g_keyOpen = false;
  g_store = profile ? &profile->Store() : nullptr;
  g_keyPath = profile ? profile->RegistryKey() + "\\layerdll" : std::string();
  ReloadNamePrefixes();
  // Without a store or a key the definitions and cursors are not loaded either; the cursor getters
  // then fall back to Qt's standard shapes.
  if (!g_store || g_store->CreateKey(reg::Scope::User, g_keyPath) != 0) return;
  g_keyOpen = true;
  LoadMeasureDefaults();
  LoadMeasureDefinitions();
  LoadCursors();
}

void LoadMeasureDefinitions() {
  LoadUnitsFile();
  LoadLabelDefaultsFile();
  LoadMeasureTypesFile();
  LoadColumnTypesFile();
  LoadRowTypesFile();
  LoadLuaObjectsFile();
  LoadColumnPresetsFile();
  BuildLabelDefaultsTypes();
  SyncLabelDefaultsWithScripts();
  SyncTypeLabelsWithScripts();
  // Loads into a copy, so a failed or partial read leaves the current layout as it was. The
  // headers are resolved in both cases.
  MeasureListLayout copy = measureListLayout;
  if (LoadListLayoutFromRegistry(copy)) measureListLayout = std::move(copy);
  ResolveListLayoutHeaders();
}

// ---- Accessors ---------------------------------------------------------------------------------

namespace {
std::optional<reg::Value> Query(const char* name) {
  if (!MeasureKeyOpen()) return std::nullopt;
  return g_store->Get(reg::Scope::User, g_keyPath, name);
}
}  // namespace

bool RegWriteString(const char* name, const char16_t* text) {
  if (!MeasureKeyOpen()) return false;
  return g_store->Set(reg::Scope::User, g_keyPath, name, reg::Value::String(win::Utf16ToUtf8(text))) == 0;
}

// The size is in bytes, not characters: 64 bytes hold 32 UTF-16 units. A stored empty string
// counts as absent and gives the default.
void RegReadString(const char* name, char16_t* buffer, size_t bufferBytes, const char16_t* def) {
  const size_t units = bufferBytes / 2;
  if (!buffer || units == 0) return;
  const auto v = Query(name);
  const auto text = v ? v->AsString() : std::nullopt;
  if (text && !text->empty()) {
    win::U16Copy(buffer, units, win::Utf8ToUtf16(*text));
  } else {
    win::U16Copy(buffer, units, std::u16string_view(def ? def : u"", win::U16Len(def)));
  }
}

// Only a binary value of exactly `size` bytes is copied; otherwise the buffer gets `def`, or zeros
// when `def` is null. The result is the stored size even when the data was refused, so compare it
// with `size` to learn whether the stored bytes were used.
uint32_t RegReadBinary(const char* name, void* buffer, uint32_t size, const void* def) {
  const auto v = Query(name);
  if (v && v->type == reg::Type::Binary && v->data.size() == size) {
    if (size) std::memcpy(buffer, v->data.data(), size);
  } else if (def) {
    std::memcpy(buffer, def, size);
  } else {
    std::memset(buffer, 0, size);
  }
  return v ? static_cast<uint32_t>(v->data.size()) : 0;
}

bool RegReadDword(const char* name, uint32_t* out, uint32_t def) {
  *out = def;
  const auto v = Query(name);
  const auto d = v ? v->AsDword() : std::nullopt;
  if (!d) return false;
  *out = *d;
  return true;
}

// Any nonzero number reads as true. The result is the value now in force, not whether one was
// stored.
bool RegReadBool(const char* name, bool* inout) {
  uint32_t v = 0;
  if (RegReadDword(name, &v, *inout ? 1 : 0)) *inout = v != 0;
  return *inout;
}

// A stored number above 4 still returns 0 but leaves `def` in `out`; an absent value gives ENOENT
// and one that isn't a number EINVAL.
int RegReadSmallEnum(const char* name, uint32_t* out, uint32_t def) {
  *out = def;
  const auto v = Query(name);
  if (!v) return ENOENT;
  const auto d = v->AsDword();
  if (!d) return EINVAL;
  if (*d <= 4) *out = *d;
  return 0;
}

// ---- Fonts, cursors, repaint -------------------------------------------------------------------

void RecreateLabelFonts() {
  QString face = QApplication::font().family();
  if (face.isEmpty()) face = QString::fromUtf16(measureDefaults.faceName);
  QFont f(face);
  f.setWeight(QFont::Normal);
  // Converts points to pixels: 9 points at 96 DPI give 9 * 96 / 72 = 12. The lower bound of 1 is
  // there because Qt rejects a pixel size of zero or less.
  f.setPixelSize(std::max(1, int(std::lround(measureDefaults.Label_FontSize * double(ScreenDpiY()) / 72.0))));
  g_labelFont = f;
  // Labels measured in the old font are placed again.
  for (CLayerSet* set : AllLayerSets()) set->dirty = true;
}

const QFont& LabelFont() { return g_labelFont; }

QCursor MeasureCursor() {
  if (!g_cursors.loaded) return QCursor(Qt::CrossCursor);
  // Settings 1 to 3 run through the array backwards, and any other value, 0 included, shows the
  // cross.
  switch (measureDefaults.Cursor) {
    case 1: return g_cursors.byResource[3];  // 555
    case 2: return g_cursors.byResource[2];  // 273
    case 3: return g_cursors.byResource[1];  // 272
    default: return QCursor(Qt::CrossCursor);
  }
}

QCursor LabelCursor() { return g_cursors.loaded ? g_cursors.byResource[0] : QCursor(Qt::PointingHandCursor); }

// Independent of the loaded set: SetMoveCursor works before InitMeasureModule, or without a key.
QCursor MoveCursor() { return g_moveCursor ? *g_moveCursor : QCursor(Qt::SizeAllCursor); }

void SetMoveCursor(const QCursor& cursor) { g_moveCursor = std::make_unique<QCursor>(cursor); }

void SetMeasureCursor(QWidget* widget) {
  if (widget) widget->setCursor(MeasureCursor());
}

void InvalidateAllLayerSets() {
  for (CLayerSet* set : AllLayerSets()) set->Invalidate();
}

void SetMeasureChangeHook(MeasureChangeHook hook) { g_hook = std::move(hook); }

void CallMeasureChangeHook(int code, QWidget* view, void* extra) {
  if (g_hook) g_hook(code, view, extra);
}

// Leaves the scaled sizes and the label names as they are; the next InitMeasureModule sets them
// again.
void ResetMeasureModuleForTest() {
  g_store = nullptr;
  g_keyPath.clear();
  g_keyOpen = false;
  g_cursors = CursorSet{};
  g_moveCursor.reset();
  g_hook = nullptr;
  ReloadNamePrefixes();
  SetScreenDpi(0);
}
