// What start-up hands to the main window: the edition, the vendor configuration with the
// identity, the profile, the bound camera libraries and the settings read so far.
#pragma once

#include "app/shell/OemConfig.h"
#include "app/shell/Settings.h"

#include <filesystem>

class LibraryBinding;
class Profile;

struct StartupContext {
  bool astronomy = false;
  OemConfig oem;
  Identity identity;
  Profile* profile = nullptr;
  LibraryBinding* binding = nullptr;
  StartupSettings startup;
  std::filesystem::path exeDir;
  bool workspaceStored = false;  // the profile holds a docking layout
};
