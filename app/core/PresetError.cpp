/*
 * Maps preset error codes to text keys and shows the matching text as a warning; codes outside -8
 * to -2, including 0 and -1, get the generic one.
 */
#include "app/core/PresetError.h"

#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

const char* PresetErrorKey(int code) {
  switch (code) {
    case -2: return "ids_errnullname";
    case -3: return "ids_errsamename";
    case -4: return "ids_erropenfile";
    case -5: return "ids_errfileformat";
    case -6: return "ids_errmsgproduct";
    case -7: return "ids_errusb";
    case -8: return "ids_errmode";
    default: return "ids_errgeneric";
  }
}

void ShowPresetError(int code) { ui::MessageBox(LoText(PresetErrorKey(code)), ui::Icon::Warning); }
