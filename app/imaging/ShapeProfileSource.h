// The profile window's objects: the one selected line, polygon, curve or multi-line of an image
// view's current layer, with its vertices.
#pragma once

// Installs the source once at start-up.
void RegisterShapeProfileSource();
