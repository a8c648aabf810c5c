/*
 * Turns a fixed list of metadata rows into a table of switches and user values, and keeps that
 * table in the profile as two UTF-16 texts. The constructor lays down the edition's defaults and
 * then lets stored fields override them; later changes stay in memory until a save method runs.
 * Values are escaped when written and unescaped only after the stored text is split, so user text
 * can hold the separators. A table set from outside takes the place of a lazily made default. The
 * coordinate parser works on its own, trying a plain number first and lettered degrees last.
 */
#include "app/core/MetadataTable.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include <QStringList>

#include "app/core/Profile.h"

namespace {

// The texts are literals, so the type pointer an item copies from here stays valid for the whole
// run. An empty EXIF name or FITS keyword means the item has none in that format.
struct Row {
  const char* name;
  const char* exif;
  const char* fits;
  const char* caption;
  bool automatic;
  bool microscopy;  // listed in the microscopy edition
  // Counts only together with microscopy: timestamp is listed there but starts switched off.
  bool onInMicroscopy;
  const char* type;
};

// name, EXIF name, FITS keyword, caption key, automatic, offered and on in microscopy, value type
constexpr Row kRows[] = {
    {"model", "Model", "INSTRUME", "ids_model", true, true, true, nullptr},
    {"sn", "SerialNumber", "", "ids_cameraid", true, true, true, nullptr},
    {"imageid", "ImageUniqueID", "", "ids_imageid", true, true, true, nullptr},
    {"datetimeorg", "DateTimeOriginal", "DATE-OBS", "ids_fitsdateobs", true, true, true, nullptr},
    {"datetimedig", "DateTimeDigitized", "DATE", "", true, true, true, nullptr},
    {"exptime", "ExposureTime", "EXPTIME", "ids_expti", true, true, true, nullptr},
    {"copyright", "Copyright", "", "ids_copyright", false, true, true, nullptr},
    {"observer", "Artist", "OBSERVER", "ids_observer", false, true, true, nullptr},
    {"comment", "UserComment", "COMMENT", "ids_comment", false, true, true, nullptr},
    {"description", "ImageDescription", "NOTES", "ids_desc", false, true, true, nullptr},
    {"latitude", "Latitude", "LATITUDE", "ids_latitude", false, true, true, "latitude"},
    {"longitude", "Longitude", "LONGITUD", "ids_longitude", false, true, true, "longitude"},
    {"timestamp", "Timestamp", "TIMESTAM", "ids_timestamp", true, true, false, nullptr},
    {"creator", "", "CREATOR", "ids_fitscreator", true, false, false, nullptr},
    {"program", "", "PROGRAM", "ids_fitscreator", true, false, false, nullptr},
    {"swcreate", "", "SWCREATE", "ids_fitsswcreate", true, false, false, nullptr},
    {"imagetype", "", "IMAGETYP", "ids_fitsimagetype", true, false, false, nullptr},
    {"sitelat", "", "SITELAT", "ids_latitude", false, false, false, nullptr},
    {"sitelong", "", "SITELONG", "ids_longitude", false, false, false, nullptr},
    {"telescope", "", "TELESCOP", "ids_telescope", false, false, false, nullptr},
    {"exposure", "", "EXPOSURE", "ids_fitsexptime", true, false, false, nullptr},
    {"gain", "", "GAIN", "ids_gain", true, false, false, nullptr},
    {"title", "", "TITLE", "ids_title", false, false, false, nullptr},
    {"focal", "", "FOCALLEN", "ids_fitsfocal", false, false, false, "real"},
    {"ccdtemp", "", "CCD-TEMP", "ids_fitsccdtemp", true, false, false, nullptr},
    {"settemp", "", "SET-TEMP", "ids_fitssettemp", true, false, false, nullptr},
    {"object", "", "OBJECT", "ids_fitsobject", true, false, false, nullptr},
    {"xpixsz", "", "XPIXSZ", "ids_fitsxpixsz", true, false, false, nullptr},
    {"ypixsz", "", "YPIXSZ", "ids_fitsypixsz", true, false, false, nullptr},
    {"xbinning", "", "XBINNING", "ids_fitsxbinning", true, false, false, nullptr},
    {"ybinning", "", "YBINNING", "ids_fitsybinning", true, false, false, nullptr},
    {"aptdia", "", "APTDIA", "ids_fitsaptdia", false, false, false, "real"},
    {"filter", "", "FILTER", "ids_fitsfilter", false, false, false, nullptr},
    {"airmass", "", "AIRMASS", "ids_fitsairmass", false, false, false, "real"},
    {"aptarea", "", "APTAREA", "ids_fitsaptarea", false, false, false, "real"},
    {"centaz", "", "CENTAZ", "ids_fitscentaz", false, false, false, "real"},
    {"centalt", "", "CENTALT", "ids_fitscentalt", false, false, false, "real"},
    {"rotatang", "", "ROTATANG", "ids_fitsrotatang", false, false, false, "real"},
    {"author", "", "AUTHOR", "ids_author", false, false, false, nullptr},
    {"origin", "", "ORIGIN", "ids_fitsorg", false, false, false, nullptr},
    {"dec", "", "DEC", "ids_fitsdec", false, false, false, "real"},
    {"decnom", "", "DEC_NOM", "ids_fitsdecnom", false, false, false, "real"},
    {"decobj", "", "DEC_OBJ", "ids_fitsdecobj", false, false, false, nullptr},
    {"decpnt", "", "DEC_PNT", "ids_fitsdecpnt", false, false, false, "real"},
    {"decscx", "", "DEC_SCX", "ids_fitsdecscx", false, false, false, "real"},
    {"decscy", "", "DEC_SCY", "ids_fitsdecscy", false, false, false, "real"},
    {"decscz", "", "DEC_SCZ", "ids_fitsdecscz", false, false, false, "real"},
    {"rascx", "", "RA_SCX", "ids_fitsrascx", false, false, false, "real"},
    {"rascy", "", "RA_SCY", "ids_fitsrascy", false, false, false, "real"},
    {"rascz", "", "RA_SCZ", "ids_fitsrascz", false, false, false, "real"},
    {"detnam", "", "DETNAM", "ids_fitsdetnam", false, false, false, nullptr},
    {"sunangle", "", "SUNANGLE", "ids_fitssunangle", false, false, false, "real"},
    {"moonangl", "", "MOONANGL", "ids_fitsmoonangl", false, false, false, "real"},
    {"objname", "", "OBJNAME", "ids_fitsobjname", false, false, false, nullptr},
    {"obsid", "", "OBS_ID", "ids_fitsobsid", false, false, false, nullptr},
    {"orientat", "", "ORIENTAT", "ids_fitsorientat", false, false, false, "real"},
    {"papnt", "", "PA_PNT", "ids_fitspapnt", false, false, false, "real"},
    {"ra", "", "RA", "ids_fitsra", false, false, false, "real"},
    {"ranom", "", "RA_NOM", "ids_fitsranom", false, false, false, "real"},
    {"raobj", "", "RA_OBJ", "ids_fitsraobj", false, false, false, "real"},
    {"rapnt", "", "RA_PNT", "ids_fitsrapnt", false, false, false, "real"},
};

// Borrowed, not deleted here; while set it hides the table in g_own.
MetadataTable* g_table = nullptr;
std::unique_ptr<MetadataTable> g_own;

// Splits a stored text at ";" and each field at "=", dropping empty fields and parts.
std::vector<QStringList> StoredFields(const std::optional<std::vector<uint8_t>>& bytes) {
  std::vector<QStringList> fields;
  // UTF-16 without terminator; an odd length is not such a text.
  if (!bytes || bytes->empty() || bytes->size() % 2) return fields;
  // The bytes need not be aligned for char16_t, so they are copied into a string of half their
  // count instead of being read in place.
  std::u16string text(bytes->size() / 2, u'\0');
  std::memcpy(text.data(), bytes->data(), bytes->size());
  // Escaped values contain neither separator, so no split cuts through one. Skipped empty parts
  // lower the part count the loaders check: "observer=val=" yields two parts and is passed over,
  // leaving the value empty.
  for (const QString& f : QString::fromStdU16String(text).split(';', Qt::SkipEmptyParts))
    fields.push_back(f.split('=', Qt::SkipEmptyParts));
  return fields;
}

// The integer of a text's leading decimal digits.
long LeadingInt(const QString& text) { return std::strtol(text.toLatin1().constData(), nullptr, 10); }

// Stores no terminator, as StoredFields expects; the size is in bytes, so three UTF-16 units make
// six.
bool WriteText(Profile* profile, const char* entry, const QString& text) {
  if (!profile) return false;
  const std::u16string u = text.toStdU16String();
  return profile->WriteBinary("Metadata", entry, u.data(), u.size() * sizeof(char16_t));
}

// Hands back a literal instead of a pointer into the text, since a custom key keeps the pointer
// after the text is gone. Unknown or empty types become "str".
const char* KeyType(const QString& t) {
  if (t == "int") return "int";
  if (t == "real") return "real";
  return "str";
}

}  // namespace

QString EscapeMetadataValue(const QString& value) {
  QString v = value;
  if (!v.contains('$') && !v.contains(';') && !v.contains('=')) return v;
  // The dollar goes first, or the dollars brought in by the other two replacements would be
  // escaped again: "a;b$" becomes "a;b$1", then "a$2b$1".
  return v.replace("$", "$1").replace(";", "$2").replace("=", "$3");
}

QString UnescapeMetadataValue(const QString& text) {
  QString v = text;
  // Undoes the escapes in reverse: "$12" stands for the text "$2", and restoring "$1" first would
  // leave a "$2" that then turned into ";".
  return v.replace("$3", "=").replace("$2", ";").replace("$1", "$");
}

MetadataTable::MetadataTable(bool astronomy, Profile* profile) : astronomy_(astronomy), profile_(profile) {
  for (const Row& r : kRows) {
    MetadataItem item;
    item.name = r.name;
    item.automatic = r.automatic;
    item.enabled = astronomy || (r.microscopy && r.onInMicroscopy);
    item.type = r.type;
    if (r.type && std::strcmp(r.type, "latitude") == 0) item.minimum = "-90", item.maximum = "90";
    if (r.type && std::strcmp(r.type, "longitude") == 0) item.minimum = "-180", item.maximum = "180";
    item.exifName = r.exif;
    item.fitsKeyword = r.fits;
    item.captionKey = r.caption;
    item.microscopy = r.microscopy;
    items_.push_back(item);
  }
  // The rows must be in place by now: stored switches find their item by name, and a stored custom
  // key is refused when a row already has its keyword. Without a profile the defaults stand.
  if (profile_) {
    LoadItems();
    LoadCustomKeys();
  }
}

// Each field is a name, "en" or "val", and the content, so an item's switch and value arrive
// separately and in either order. Fields with an unknown name or another part count change
// nothing.
void MetadataTable::LoadItems() {
  for (const QStringList& f : StoredFields(profile_->GetBinary("Metadata", "save"))) {
    if (f.size() != 3) continue;
    auto it = std::find_if(items_.begin(), items_.end(), [&](const MetadataItem& i) { return i.name == f[0]; });
    if (it == items_.end()) continue;
    if (f[1] == "en") it->enabled = LeadingInt(f[2]) != 0;
    else if (f[1] == "val" && !it->automatic) it->value = UnescapeMetadataValue(f[2]);
  }
}

// Goes through AddCustomFitsKey, so stored keys meet the same checks as new ones; of two with one
// keyword the first stays. The parts are keyword, switch, type and value, as in
// "MYKEY=1=real=2.5".
void MetadataTable::LoadCustomKeys() {
  for (const QStringList& f : StoredFields(profile_->GetBinary("Metadata", "save2")))
    if (f.size() == 4) AddCustomFitsKey(f[0], UnescapeMetadataValue(f[3]), KeyType(f[2]), LeadingInt(f[1]) != 0);
}

// An observer switched on with the value "A;B" is stored as "observer=en=1;observer=val=A$2B;".
bool MetadataTable::SaveItems() {
  QString text;
  for (const MetadataItem& i : items_) {
    if (!Offered(i)) continue;
    text += i.name + "=en=" + QString::number(i.enabled ? 1 : 0) + ";";
    if (!i.automatic) text += i.name + "=val=" + EscapeMetadataValue(i.value) + ";";
  }
  return WriteText(profile_, "save", text);
}

bool MetadataTable::SaveCustomKeys() {
  QString text;
  for (const CustomFitsKey& k : custom_)
    text += k.keyword + "=" + QString::number(k.enabled ? 1 : 0) + "=" + k.type + "=" + EscapeMetadataValue(k.value) + ";";
  return WriteText(profile_, "save2", text);
}

// An unknown name gets the table's empty none_, so callers need no check. The reference stays good
// while the table lives, as items_ keeps its size after construction.
const MetadataItem& MetadataTable::Item(const QString& name) const {
  for (const MetadataItem& i : items_)
    if (i.name == name) return i;
  return none_;
}

// Leaving out the value passes an empty text, which clears what the user had entered;
// SetMetadataEnabled changes the switch alone.
void MetadataTable::SetItem(const QString& name, bool enabled, const QString& value) {
  for (MetadataItem& i : items_)
    if (i.name == name) {
      i.enabled = enabled;
      if (!i.automatic) i.value = value;
    }
}

void MetadataTable::SetMetadataValue(MetadataRef ref, const QString& text) {
  if (ref.kind == MetadataRef::Custom) {
    if (ref.index < custom_.size()) custom_[ref.index].value = text;
  } else if (ref.index < items_.size() && !items_[ref.index].automatic) {
    items_[ref.index].value = text;
  }
}

void MetadataTable::SetMetadataEnabled(MetadataRef ref, bool enabled) {
  if (ref.kind == MetadataRef::Custom) {
    if (ref.index < custom_.size()) custom_[ref.index].enabled = enabled;
  } else if (ref.index < items_.size()) {
    items_[ref.index].enabled = enabled;
  }
}

bool MetadataTable::AddCustomFitsKey(const QString& keyword, const QString& value, const char* type, bool enabled) {
  if (keyword.isEmpty()) return false;
  for (const MetadataItem& i : items_)
    if (i.fitsKeyword == keyword) return false;
  for (const CustomFitsKey& k : custom_)
    if (k.keyword == keyword) return false;
  custom_.push_back({enabled, KeyType(QString::fromLatin1(type ? type : "")), keyword, value});
  return true;
}

// Later keys move down one place, so a MetadataRef held for one of them then names its successor
// or lies past the end.
void MetadataTable::RemoveCustomFitsKey(size_t index) {
  if (index < custom_.size()) custom_.erase(custom_.begin() + std::ptrdiff_t(index));
}

// The fallback has no profile, so its save methods answer false. References to it handed out
// before SetMetadataTable still lead to the fallback afterwards.
MetadataTable& TheMetadataTable() {
  if (g_table) return *g_table;
  if (!g_own) g_own = std::make_unique<MetadataTable>(false);
  return *g_own;
}

// Takes no ownership: the table must live as long as it is set, and null brings back the fallback.
void SetMetadataTable(MetadataTable* table) { g_table = table; }

namespace {

// Applies a hemisphere letter; false when the letter is not one of the coordinate's.
bool ApplyHemisphere(char c, bool latitude, double& v) {
  c = char(std::toupper(static_cast<unsigned char>(c)));
  if (c == (latitude ? 'N' : 'E')) return true;
  if (c == (latitude ? 'S' : 'W')) {
    // A value already negative keeps its sign: "12.5S" and "-12.5S" both give -12.5.
    if (v > 0) v = -v;
    return true;
  }
  return false;
}

// The double divisors keep the fractions: 12, 30, 36 gives 12 + 0.5 + 0.01 = 12.51.
double Dms(int d, int m, int s) { return d + m / 60.0 + s / 3600.0; }

}  // namespace

// A form counts only when it uses up the whole text, and value is written only on success. The
// range is not tested here.
bool ParseGeoCoordinate(const QString& text, double& value, bool latitude) {
  if (text.isEmpty()) return false;
  const QByteArray u = text.toUtf8();
  const char* t = u.constData();
  const int len = int(u.size());
  double v = 0;
  int used = 0;
  // strtod, not scanf: scanf would swallow a trailing hemisphere E as a bare exponent marker.
  char* end = nullptr;
  v = std::strtod(t, &end);
  if (end != t && end == t + len) {
    value = v;
    return true;
  }
  // "12.5E" reads as a number with an exponent marker; without the letter it is the number.
  if (t[len - 1] == 'E' || t[len - 1] == 'e') {
    const QByteArray head = u.left(len - 1);
    v = std::strtod(head.constData(), &end);
    if (end != head.constData() && end == head.constData() + head.size()) {
      // E belongs to the longitude alone, so "12.5E" is refused as a latitude.
      if (!ApplyHemisphere(t[len - 1], latitude, v)) return false;
      value = v;
      return true;
    }
  }
  char c = 0;
  // %n does not count in the return value, hence 2; used then tells whether anything follows the
  // letter.
  if (std::sscanf(t, "%lf%c%n", &v, &c, &used) == 2 && used == len && ApplyHemisphere(c, latitude, v)) {
    value = v;
    return true;
  }
  int d = 0, m = 0, s = 0;
  // The sign º takes two bytes in UTF-8, which fits because used and len both count bytes.
  for (const char* f : {"%d.%d.%d%n", "%d\u00ba%d'%d\"%n", "%d\u00ba%d.%d'%n"}) {
    if (std::sscanf(t, f, &d, &m, &s, &used) == 3 && used == len) {
      value = Dms(d, m, s);
      return true;
    }
  }
  struct Form {
    const char* f;
    bool letterFirst;
  };
  // %c takes any character at either end, so ApplyHemisphere decides whether it is a valid letter.
  for (const Form& form : {Form{"%d.%d.%d%c%n", false}, Form{"%c%d.%d.%d%n", true},
                           Form{"%d\u00ba%d'%d\"%c%n", false}, Form{"%c%d\u00ba%d'%d\"%n", true},
                           Form{"%d\u00ba%d.%d'%c%n", false}, Form{"%c%d\u00ba%d.%d'%n", true}}) {
    // The arguments follow the place of %c in the format; swapped, %d would write an int into the
    // single char c.
    int n = form.letterFirst ? std::sscanf(t, form.f, &c, &d, &m, &s, &used)
                             : std::sscanf(t, form.f, &d, &m, &s, &c, &used);
    if (n == 4 && used == len) {
      v = Dms(d, m, s);
      if (!ApplyHemisphere(c, latitude, v)) return false;
      value = v;
      return true;
    }
  }
  return false;
}
