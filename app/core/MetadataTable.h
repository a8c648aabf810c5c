// The descriptive items written into saved and captured images: one on/off switch and a user
// value per item name, plus the user's own FITS keys (astronomy). One table per process, kept in
// the profile's Metadata section.
#pragma once

#include <QString>

#include <cstddef>
#include <vector>

class Profile;

struct MetadataItem {
  QString name;
  bool enabled = false;
  bool automatic = false;  // the saver fills the value in; never stored
  QString value;
  const char* type = nullptr;  // "latitude", "longitude", "real", or null for free text
  const char* minimum = nullptr;
  const char* maximum = nullptr;
  QString exifName;
  QString fitsKeyword;
  QString captionKey;
  bool microscopy = false;  // offered in the microscopy edition
};

struct CustomFitsKey {
  bool enabled = true;
  const char* type = "str";  // "int", "real" or "str"
  QString keyword;
  QString value;
};

// Which entry SetMetadataValue and SetMetadataEnabled change: a built-in item or a custom key,
// each by its position in its list.
struct MetadataRef {
  enum Kind { Item, Custom } kind = Item;
  size_t index = 0;
};

class MetadataTable {
 public:
  // The built-in rows; every item on in the astronomy edition, else the microscopy defaults.
  // With a profile, then the stored switches and values of Metadata\save and Metadata\save2.
  explicit MetadataTable(bool astronomy, Profile* profile = nullptr);
  bool Astronomy() const { return astronomy_; }

  // The item of that name, or an empty disabled item.
  const MetadataItem& Item(const QString& name) const;
  const MetadataItem& FindMetadataItem(const QString& name) const { return Item(name); }
  bool IsMetadataItemEnabled(const QString& name) const { return Item(name).enabled; }
  // Switches an item and sets its user value (automatic items keep no value).
  void SetItem(const QString& name, bool enabled, const QString& value = QString());

  const std::vector<MetadataItem>& Items() const { return items_; }
  const std::vector<CustomFitsKey>& CustomKeys() const { return custom_; }
  // The items this edition lists and stores, in table order.
  bool Offered(const MetadataItem& item) const { return astronomy_ || item.microscopy; }

  // Sets the value of an item (not of an automatic one; a null text empties it) or of a custom
  // key. An index past the end changes nothing.
  void SetMetadataValue(MetadataRef ref, const QString& text);
  void SetMetadataEnabled(MetadataRef ref, bool enabled);
  // False for an empty keyword, a built-in item's FITS keyword or an existing custom keyword.
  bool AddCustomFitsKey(const QString& keyword, const QString& value, const char* type, bool enabled);
  void RemoveCustomFitsKey(size_t index);

  // Write Metadata\save (switches and values of the offered items) and Metadata\save2
  // (custom keys); false without a profile or when the store refuses.
  bool SaveItems();
  bool SaveCustomKeys();

 private:
  void LoadItems();
  void LoadCustomKeys();

  bool astronomy_;
  Profile* profile_;
  std::vector<MetadataItem> items_;
  std::vector<CustomFitsKey> custom_;
  MetadataItem none_;
};

// The process-wide table; made on first use for the microscopy edition unless one was set.
MetadataTable& TheMetadataTable();
void SetMetadataTable(MetadataTable* table);

// The stored form of a value: "$" "$1", ";" "$2", "=" "$3", in that order; and back.
QString EscapeMetadataValue(const QString& value);
QString UnescapeMetadataValue(const QString& text);

// A geographic coordinate in degrees: a decimal number, or degrees, minutes and seconds
// ("12.30.36", "12º30'36\"", "12º30.36'"), with a hemisphere letter (N/S for a latitude, E/W for a
// longitude) that makes the value negative for S and W. False when the text is none of these.
bool ParseGeoCoordinate(const QString& text, double& value, bool latitude);
