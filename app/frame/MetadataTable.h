// The descriptive items written into saved and captured images: one on/off switch and a user
// value per item name. One table per process.
#pragma once

#include <QString>

#include <vector>

struct MetadataItem {
  QString name;
  bool enabled = false;
  bool automatic = false;  // the saver fills the value in
  QString value;
};

class MetadataTable {
 public:
  // The built-in rows; every item on in the astronomy edition, else the microscopy defaults.
  explicit MetadataTable(bool astronomy);
  // The item of that name, or an empty disabled item.
  const MetadataItem& Item(const QString& name) const;
  bool IsMetadataItemEnabled(const QString& name) const { return Item(name).enabled; }
  // Switches an item and sets its user value (automatic items keep no value).
  void SetItem(const QString& name, bool enabled, const QString& value = QString());

 private:
  std::vector<MetadataItem> items_;
  MetadataItem none_;
};

// The process-wide table; made on first use for the microscopy edition unless one was set.
MetadataTable& TheMetadataTable();
void SetMetadataTable(MetadataTable* table);

// A geographic coordinate in degrees: a decimal number, or degrees, minutes and seconds
// ("12.30.36", "12º30'36\"", "12º30.36'"), with a hemisphere letter (N/S for a latitude, E/W for a
// longitude) that makes the value negative for S and W. False when the text is none of these.
bool ParseGeoCoordinate(const QString& text, double& value, bool latitude);
