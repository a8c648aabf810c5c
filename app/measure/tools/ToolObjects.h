// What the measurement tools do to the objects of a set: objects of a measurement type made at a
// click, moves of the selection, parts and labels, group label hits, and the cursors they show.
#pragma once

#include <QCursor>
#include <QPoint>

#include <cstdint>
#include <memory>

class CLayer;
class CLayerSet;
class Mobj;
struct CMobjGroup;

// A new object of a measurement type at an image point with its type's defaults (null: the type
// has no class here).
std::unique_ptr<Mobj> CreateObjectForType(int type, QPoint at);
// An open-ended list construction ends: its rubber point goes; false when fewer than three points
// remain (the tool then removes the object).
bool EndOpenList(Mobj* object);
// The selected objects move by `delta` image pixels, each kept inside the image.
void MoveSelectionBy(CLayerSet& set, QPoint delta, uint32_t flags);
// The part of the object under an image point becomes the selected part; its number (-1: none).
int SelectPart(CLayerSet& set, Mobj* object, QPoint image);
// The group whose label holds a view point.
CMobjGroup* HitTestGroupLabel(CLayer& layer, QPoint viewPoint);
// An object's label (part) moves by image pixels; a zero move ends the drag.
void MoveObjectLabel(CLayerSet& set, QPoint delta, int part, Mobj* object);
// The group label of the selection's object `index` moves, kept inside the image.
void MoveGroupLabel(CLayerSet& set, QPoint delta, int index);
// The cursor of an object's handle (its move handles show the move cursor).
QCursor ToolHandleCursor(const Mobj& object, int handle);
bool LiveViewActive();
