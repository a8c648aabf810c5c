// Automatic names: the prefix of each measurement type, read once from the module's key
// ("NamePrefix%u", at most 8 characters) with built-in defaults.
#pragma once

#include <QString>

#include <cstdint>

constexpr int kNamePrefixCount = 29;

// The prefix index of a measurement type (0: no automatic name).
int NamePrefixIndex(int measureType);
// The prefix of an index; empty for 0 and out of range.
QString GetNamePrefix(int index);
QString DefaultNamePrefix(int index);
// Replaces one entry of the cache (the defaults page).
void SetNamePrefix(int index, const QString& text);
// Changes with every prefix change.
uint32_t NamePrefixGeneration();
// The cache is read again from the module's key at the next use (the module's start).
void ReloadNamePrefixes();
