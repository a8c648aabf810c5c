/*
 * Turns errno values, system codes and application codes into message texts and boxes. An errno is
 * first mapped to a Win32 code; the code is then looked up in a fixed table, and the localised
 * generic text stands in when the table has no entry. The text builders are separate from the
 * functions that show boxes, so a text can be had without opening one.
 */
#include "app/core/ErrorReport.h"

#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "platform/win/WinTypes.h"

#include <cerrno>
#include <cstring>

namespace {

QString Hex(uint32_t code) { return QString::asprintf("0x%08x", code); }

}  // namespace

// Win32 errors of this platform's errno values.
uint32_t Win32FromErrno(int e) {
  // Each nonzero result has an entry in FormatSystemMessage's table, so an errno box gets a
  // specific text. A new case here needs an entry there too, or its box falls back to the generic
  // text.
  switch (e) {
    case 0: return 0;
    case ENOENT: return 2;
    case EACCES: case EPERM: return 5;
    case ENOMEM: return 8;
    case EBUSY: return 170;
    case EINVAL: return 87;
    case ETIMEDOUT: return 1460;
    default: return 31;  // a device attached to the system is not functioning
  }
}

QString FormatSystemMessage(uint32_t code) {
  struct Entry {
    uint32_t code;
    const char* text;
  };
  static const Entry table[] = {
      {0x00000002, "The system cannot find the file specified."},
      {0x00000005, "Access is denied."},
      {0x00000008, "Not enough memory resources are available to process this command."},
      {0x0000001F, "A device attached to the system is not functioning."},
      {0x00000057, "The parameter is incorrect."},
      {0x000000AA, "The requested resource is in use."},
      {0x000005B4, "This operation returned because the timeout period expired."},
      {0x80004001, "Not implemented"},
      {0x80004003, "Invalid pointer"},
      {0x80004004, "Operation aborted"},
      {0x80004005, "Unspecified error"},
      {0x8000000A, "The data necessary to complete this operation is not yet available."},
      {0x8000FFFF, "Catastrophic failure"},
      {0x80070002, "The system cannot find the file specified."},
      {0x80070005, "Access is denied."},
      {0x8007000E, "Not enough memory resources are available to complete this operation."},
      {0x80070017, "Data error (cyclic redundancy check)."},
      {0x8007001F, "A device attached to the system is not functioning."},
      {0x80070057, "The parameter is incorrect."},
      {0x800700AA, "The requested resource is in use."},
      {0x800700EA, "More data is available."},
      {0x800705B4, "This operation returned because the timeout period expired."},
      // What the camera library answers when a device does not answer in time.
      {0x8001011F, "This operation returned because the timeout period expired."},
  };
  // The line break added here is relied on by callers, which append the hexadecimal code directly.
  for (const Entry& e : table)
    if (e.code == code) return QString::fromLatin1(e.text) + "\n";
  return {};
}

// Code 5 gives "Access is denied.", a line break and 0x00000005. The generic text has no break of
// its own, so one is added.
QString ErrorMessageText(uint32_t code) {
  const QString sys = FormatSystemMessage(code);
  if (!sys.isEmpty()) return sys + Hex(code);
  return LoText("ids_errgeneric") + "\n" + Hex(code);
}

QString ErrorMessageWithTextText(uint32_t code, const QString& text) {
  const QString sys = FormatSystemMessage(code);
  if (!sys.isEmpty()) return text + "\n" + sys + Hex(code);
  return text + "\n" + LoText("ids_errgeneric") + "\n" + Hex(code);
}

void ShowLastErrorMessage() {
  // errno is read before anything else, because later calls may overwrite it.
  const uint32_t code = Win32FromErrno(errno);
  // Zero means no error was recorded, so the generic text is shown without a code.
  if (code == 0) {
    ui::MessageBox(LoText("ids_errgeneric"), ui::Icon::Warning);
    return;
  }
  ShowErrorMessage(code);
}

void ShowErrorMessage(uint32_t code) { ui::MessageBox(ErrorMessageText(code), ui::Icon::Warning); }

void ShowErrorMessageWithText(uint32_t code, const QString& text) {
  ui::MessageBox(ErrorMessageWithTextText(code, text), ui::Icon::Warning);
}

void ShowOutOfMemoryMessage() {
  // The first text may be missing from the language resources; the second then takes its place.
  QString t = LoText("ids_memoryx86");
  if (t.isEmpty()) t = LoText("ids_memory");
  ui::MessageBox(t, ui::Icon::Warning);
}

// Zero and positive codes count as success and show nothing. The text is used only by -8, which
// appends it, and -9, which puts it in place of %s; null is taken as empty.
void ShowApplicationError(int code, const QString* text) {
  if (code >= 0) return;
  const QString heap = text ? *text : QString();
  switch (code) {
    case -3: ShowOutOfMemoryMessage(); break;
    case -4: ui::MessageBox(LoText("ids_actioncanceld"), ui::Icon::Warning); break;
    case -8: ui::MessageBox(LoText("ids_erropenfile") + ": " + heap, ui::Icon::Information); break;
    case -9: ui::MessageBox(LoText("ids_imagesizenotsame").replace("%s", heap), ui::Icon::None); break;
    case -10: ui::MessageBox(LoText("ids_watermarkdlg24bit"), ui::Icon::Information); break;
    case -11: ui::MessageBox(LoText("ids_maxedf").replace("%d", "512"), ui::Icon::None); break;
    default: ui::MessageBox(LoText("ids_errgeneric"), ui::Icon::Warning); break;
  }
}

// The failure of a file is described by a localised text alone, that of any other source by the
// system's text, a localised one or both. The hexadecimal code and the path follow on lines of
// their own.
QString SourceFailureText(const SourceFailure& f) {
  const uint32_t code = static_cast<uint32_t>(f.code);
  QString sys, key;
  if (f.isFile) {
    if (code == 0x80040216) key = LoText("ids_filenofound");
    else if (code == 0x8004022F || code == 0x80040240 || code == 0x80040265) key = LoText("ids_videofileformat");
    else key = LoText("ids_videofilestartfail");
  } else {
    if (code == 0x80072743) {
      key = LoText("ids_unreach");
    } else {
      sys = FormatSystemMessage(code);
      // These two codes also have a system text, so the localised text is added after it.
      if (code == 0x80070017) key = LoText("ids_ecrc");
      else if (code == 0x800700AA) key = LoText("ids_ebusy");
    }
  }
  // No break is needed between the two texts, as the system's already ends with one.
  if (!sys.isEmpty() && !key.isEmpty()) return sys + key + "\n" + Hex(code) + "\n" + f.path;
  if (!sys.isEmpty()) return sys + "\n" + Hex(code) + "\n" + f.path;
  if (!key.isEmpty()) return key + "\n" + Hex(code) + "\n" + f.path;
  // Reached when neither text exists, as for a non-file source whose code is not in the table; the
  // caller gets an empty string.
  return {};
}
