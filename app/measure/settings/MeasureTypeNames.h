// Display names of the measurement types, and the tables the definition dialogs list: the object
// kinds a user type or a script may be built on, and the built-in columns a script may fill.
#pragma once

#include <QString>

// The localised name of a measurement type; empty for a type without one.
QString GetMeasureTypeName(int type);

// The 38 object kinds in display order.
extern const int kObjectKindTable[38];
// The 17 built-in list columns a script may fill.
extern const int kScriptColumnTable[17];
