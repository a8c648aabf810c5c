// The CSV log of deleted measurements: while it is on, objects the user deletes and the objects
// of a closing image are appended as rows (without index and name) to the file the user chose.
// Neither the switch nor the path outlive the program.
#pragma once

#include <QString>

#include <vector>

class Mobj;
class QIODevice;

bool MeasureLoggingOn();
const QString& MeasureLogPath();
// On with a path, or off (the path stays).
void StartMeasureLog(const QString& path);
void StopMeasureLog();

// One row per object, without header, index or name. False when a write failed.
bool WriteLogRows(QIODevice& out, const std::vector<Mobj*>& objects);
// Appends the objects' rows while logging is on. A file that cannot be opened or written, or
// that holds something other than text, is left as it was, the user is told and logging stops.
void AppendObjectsToMeasureLog(const std::vector<Mobj*>& objects);
