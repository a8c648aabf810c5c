// The objects the measurement tools hold, kept apart from the tools: an object that goes lets go
// of every tool's pointer to it without knowing the tools.
#pragma once

class Mobj;

// A tool's pointer to the object it creates (`creating`), or to one it only drags.
void RegisterToolSlot(Mobj** slot, bool creating);
void UnregisterToolSlot(Mobj** slot);
// An object going: no tool keeps it, and no view stays in creation for it.
void DetachFromTools(const Mobj* object);
// A tool is creating the object.
bool IsUnderConstruction(const Mobj* object);
