// The test programs' side of the engine's source opener: they link this pair in place of the
// engine's own. While an opener is installed every source comes from it; without one the real
// readers open it as in the program.
#pragma once

#include "app/engine/Producer.h"
#include "app/engine/Trelvo.h"

#include <functional>
#include <memory>
#include <string>

namespace trelvo::sim {

// record is null for a file open (path is then the file).
using Opener = std::function<std::unique_ptr<Producer>(const TrelvoSourceRecord* record, const std::u16string& path)>;
// Installs opener (null: back to the real readers).
void InstallOpener(Opener opener);

}  // namespace trelvo::sim
