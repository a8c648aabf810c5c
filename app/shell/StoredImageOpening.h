// Opening images of the image database in image windows.
#pragma once

namespace core {
class ModuleRegistry;
}

// The service that opens stored images, for the start-up list.
void RegisterStoredImageWindows(core::ModuleRegistry& registry);
