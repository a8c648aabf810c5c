// The measurement tool state that the image views (which choose a tool and hold input while an
// object is being placed) and the measurement module (whose tools run) share: one state, kept
// here below both. User-interface thread only.
#pragma once

#include <QPointer>
#include <QWidget>

// The current measurement type of the tools: 0 none, 1 Object Select, 2..44 the creation types.
extern int g_currentToolKind;
// The view in which a measurement object is under construction, or null.
extern QPointer<QWidget> g_placementWindow;
