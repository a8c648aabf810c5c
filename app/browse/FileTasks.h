// Stitching and HDR of image files from the folder browser: the commands that run the tasks with
// their progress dialog, the main frame's result handlers, and the browser's four multi-image
// commands.
#pragma once

#include <QString>
#include <QStringList>

#include "app/browse/FileTaskContexts.h"

class CMainFrame;
namespace core {
struct AppContext;
}
namespace ui {
class MessageEvent;
}

// The main frame's result handlers (installed before a file task starts).
void InstallFileTaskResults(CMainFrame* frame);
// The result handlers: open the result or say why there is none; false when the message
// carried no context.
bool OnStitchFileResult(ui::MessageEvent& m);
bool OnHdrFileResult(ui::MessageEvent& m);

// Runs a file task with the progress dialog; false when its worker could not start.
bool RunFileTask(ProcessContextBase* task);
// The browser's commands over the given sources (already chosen by the selection rule).
void StitchFiles(const QStringList& sources);
void HdrFiles(const QStringList& sources);
// The browser's file tasks (core::BrowseFileTasks) and its multi-image commands from the main
// menus while the browser is the active window.
void RegisterBrowseTaskCommands(core::AppContext& context);
