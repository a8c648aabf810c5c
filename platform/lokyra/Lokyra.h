// Localisation: the texts of every language by key ("ids_..." texts, "IDD_..." dialog
// captions, "IDD_....<control>" dialog controls, menu texts by key). English is built in (the
// table in res/lokyra); other languages are "<code>.txt" files of the same form in the folder
// given at start-up. User-interface thread only.
#pragma once

#include <QString>

#include <filesystem>
#include <string>

class QMenu;
class QMenuBar;
class QWidget;

struct LokyraLanguage {
  int32_t available;
  const char16_t* code;  // null ends the list
  const char16_t* name;
  const char16_t* name2;
};

// Loads the table of the language ("auto": the system language when installed, else English).
// Texts the language lacks fall back to English.
void lokyra_init(const std::filesystem::path& folder, const std::string& language);
// The text of a key in the current language; "" when unknown. The pointer stays valid for
// the life of the process.
const char16_t* lokyra_string(const char* key);
// Replaces a dialog's caption and its controls' texts (controls by object name).
void lokyra_dialog(QWidget* dialog, const char* dialogKey);
// Replaces the texts of the menu's actions that carry a text key (property "lokyraKey"),
// submenus included.
void lokyra_menu(QMenu* menu);
void lokyra_menu(QMenuBar* menu);
// All installed languages, ending with a record whose code is null.
const LokyraLanguage* lokyra_list();
const LokyraLanguage* lokyra_current();

// Convenience: the text as a QString.
inline QString LoText(const char* key) { return QString::fromUtf16(lokyra_string(key)); }
