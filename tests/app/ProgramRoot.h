// A private installation of the program for tests that start it whole: its folders, the vendor
// file and key the build signs and installs (unchanged), the camera libraries beside them, and
// the environment that points the program's stores into the folder.
#pragma once

#include "TestPaths.h"
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// 0 when ready; 2 when a folder could not be made, 3 when a file could not be placed.
inline int PrepareProgramRoot(const QDir& d) {
  for (const char* sub : {"bin", "reg", "run", "data", "nembra", "out"})
    if (!d.mkpath(sub)) return 2;
  QFile::setPermissions(d.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString shipped = QUARVEL_BIN_DIR;
  for (const char* f : {"quarvel.exml", "quarvel.oemkey"})
    if (!QFile::copy(shipped + "/" + f, d.filePath(QString("bin/") + f))) return 3;
  for (const char* lib : {"libkestrix.so", "libharvex.so"})
    if (!QFile::link(shipped + "/" + lib, d.filePath(QString("bin/") + lib))) return 3;
  qputenv("QUARVEL_REGISTRY_DIR", d.filePath("reg").toUtf8());
  qputenv("XDG_RUNTIME_DIR", d.filePath("run").toUtf8());
  qputenv("XDG_DATA_HOME", d.filePath("data").toUtf8());
  qputenv("NEMBRA_REGISTRY_DIR", d.filePath("nembra").toUtf8());
  return 0;
}
