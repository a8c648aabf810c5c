// New paths in the process's temporary folder (the product's folder in the user's temporary
// folder), for copies that other programs open.
#pragma once

#include <QString>

// A new path in the process's temporary folder, named by a UUID (no braces, no extension);
// false without a temporary folder or when the path would pass 260 UTF-16 units.
bool MakeTempFilePath(QString& path);
// The process's temporary folder (the application sets it once it is made; tests too). Empty: none.
void SetTempFolder(const QString& folder);
