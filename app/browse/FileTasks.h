// Stitching and HDR of image files from the folder browser: the commands that run the tasks with
// their progress dialog, the receiver of their results, and the browser's four multi-image
// commands.
#pragma once

#include <QString>
#include <QStringList>

#include "app/browse/FileTaskContexts.h"

namespace core {
struct AppContext;
}

// Runs a file task with the progress dialog over the context's main window, whose receiver of
// the results opens or explains them; false when its worker could not start.
bool RunFileTask(const core::AppContext& context, ProcessContextBase* task);
// The browser's commands over the given sources (already chosen by the selection rule).
void StitchFiles(const core::AppContext& context, const QStringList& sources);
void HdrFiles(const core::AppContext& context, const QStringList& sources);
// The browser's file tasks (core::BrowseFileTasks) and its multi-image commands from the main
// menus while the browser is the active window.
void RegisterBrowseTaskCommands(core::AppContext& context);
