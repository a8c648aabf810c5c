// Groups of user-defined measurement objects point at their type's identifier in the type list.
// Before the list is replaced the identifiers are taken down; afterwards each group is linked to
// the type with the same identifier again, or dissolved when none is left (its objects stay).
#pragma once

#include <string>
#include <vector>

// The type identifier of every group of every open layer set, in walking order ("" for none).
std::vector<std::string> SnapshotGroupTypeKeys();
// Relinks or dissolves the groups of the snapshot (the groups must not have changed since), then
// moves the armed user-defined tool to its type or switches the tool to select when it is gone.
void RelinkGroupTypeKeys(const std::vector<std::string>& keys);
