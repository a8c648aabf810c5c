// The image file library's option set: per-format save defaults (JPEG quality, PNG compression
// level, TIFF compression) kept in the user's store, and a small dialog for the formats that
// have options.
#pragma once

#include <cstdint>
#include <string>

#include "platform/florix/Florix.h"

namespace reg {
class Registry;
}
class QWidget;

// Starts the option set over the user scope of the store, under Software\company\product.
void fopsa_init(reg::Registry* store, const std::string& company, const std::string& product);
void fopsa_fini();
// Whether the format has an option dialog.
bool fopsa_bDlg(uint32_t format);
// Shows the format's options modally: 1 after OK (stored), 0 after Cancel, -1 without a dialog.
int fopsa_Dlg(uint32_t format, QWidget* parent, int flags);
// Puts the format's save defaults into the options; false for a format without options.
bool fopsa_get_default(uint32_t format, FlorixOptions* options);
