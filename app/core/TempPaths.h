// New paths in the process's temporary folder (the product's folder in the user's temporary
// folder), for copies that other programs open.
#pragma once

#include <QString>

#include <functional>

// A new path in the process's temporary folder, named by a UUID (no braces, no extension);
// false without a temporary folder or when the path would pass 260 UTF-16 units.
bool MakeTempFilePath(QString& path);
// Where the temporary folder comes from (the application sets it; tests too). Empty: none.
void SetTempFolderSource(std::function<QString()> source);
