// Start-up of the measurement module, its registry key and value accessors, and the
// process-wide screen sizes, label names, label font and cursors.
#pragma once

#include <QFont>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

class Profile;
class QWidget;
namespace reg {
class Registry;
}

// Screen sizes of the measurement objects, scaled to the screen once at start-up.
extern double MIN_HIT_DISTANCE;    // 3.2 at 96 DPI
extern int32_t HANDLE_HALF_SIZE;   // 3 at 96 DPI
extern int32_t ANGLE_MARKER_RADIUS;  // 13 at 96 DPI

// The 24 label item names, filled by InitMeasureModule.
extern QString labelItemNames[24];
const char* LabelItemKey(int item);

// MIME type of measurement blocks on the clipboard.
extern const char* const kMeasureClipboardFormat;

// The module's key: the profile's registry key and "\layerdll" in the user scope.
// `profile` null (or a store that cannot be written) leaves the module without a key.
void InitMeasureModule(Profile* profile);
void LoadMeasureDefinitions();
bool MeasureKeyOpen();
reg::Registry* MeasureStore();
const std::string& MeasureKeyPath();

// Accessors of the module's key.
bool RegWriteString(const char* name, const char16_t* text);
void RegReadString(const char* name, char16_t* buffer, size_t bufferBytes, const char16_t* def);
// Returns the size the store holds (0 when absent).
uint32_t RegReadBinary(const char* name, void* buffer, uint32_t size, const void* def);
bool RegReadDword(const char* name, uint32_t* out, uint32_t def);
bool RegReadBool(const char* name, bool* inout);
// 0 when a DWORD was read, else an errno-style status.
int RegReadSmallEnum(const char* name, uint32_t* out, uint32_t def);

// The label font from "Label_FontSize".
void RecreateLabelFonts();
const QFont& LabelFont();
// Shows the cursor of the "Cursor" setting on `widget`.
void SetMeasureCursor(QWidget* widget);
QCursor MeasureCursor();
// The label cursor (resource 536) of the select tool.
QCursor LabelCursor();
// The move cursor of objects and move handles: the application's own cursor, handed over at
// start-up (the four-way arrows until then).
QCursor MoveCursor();
void SetMoveCursor(const QCursor& cursor);
// Repaints every layer set after a settings change.
void InvalidateAllLayerSets();

// The application's change hook: (code, owner view or null, extra).
using MeasureChangeHook = std::function<void(int code, QWidget* view, void* extra)>;
void SetMeasureChangeHook(MeasureChangeHook hook);
// Sends a change code to the installed hook (the last step of the change hub).
void CallMeasureChangeHook(int code, QWidget* view, void* extra);

// Test hook: module state as before start-up.
void ResetMeasureModuleForTest();
