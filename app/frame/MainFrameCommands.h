// Commands of the main frame that no child handles: opening videos and addresses, the record,
// time-lapse and broadcast command texts, real-time mode, the video window, the developer
// commands, and those disabled when only the main frame answers them.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class CMainFrame;
struct CommandState;

// The file dialog of Open Video: the chosen path, empty when cancelled. Tests replace it.
std::function<QString(const QString& filter)>& OpenVideoDialog();
// The video file patterns of the edition (the astronomy edition lists SER first).
QString VideoFileExtensions(bool astronomy);

bool OnMainFrameCommand(CMainFrame* frame, uint32_t id);
bool UpdateMainFrameCommand(uint32_t id, CommandState& state);
