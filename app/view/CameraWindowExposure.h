// The camera windows' exposure settings for the modules (core::CameraExposure): read from the
// camera window over a source, set through the camera pane.
#pragma once

namespace core {
struct AppContext;
}

void RegisterCameraWindowExposure(core::AppContext& context);
