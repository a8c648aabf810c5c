/*
 * Keeps a switch and a value for each named metadata item, hands out the table the process shares,
 * and reads geographic coordinates. The constructor copies kRows into the items, which Item and
 * SetItem then search by name. TheMetadataTable prefers the table given to SetMetadataTable and
 * otherwise makes its own. ParseGeoCoordinate stands apart: it tries one notation after another,
 * plain numbers first, and writes its result only on success.
 */
#include "app/frame/MetadataTable.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct Row {
  const char* name;
  bool automatic;
  bool microscopy;  // listed in the microscopy edition
  bool onInMicroscopy;
};

constexpr Row kRows[] = {
    {"model", true, true, true},        {"sn", true, true, true},
    {"imageid", true, true, true},      {"datetimeorg", true, true, true},
    {"datetimedig", true, true, true},  {"exptime", true, true, true},
    {"copyright", false, true, true},   {"observer", false, true, true},
    {"comment", false, true, true},     {"description", false, true, true},
    {"latitude", false, true, true},    {"longitude", false, true, true},
    {"timestamp", true, true, false},   {"creator", true, false, false},
    {"program", true, false, false},    {"swcreate", true, false, false},
    {"imagetype", true, false, false},  {"sitelat", false, false, false},
    {"sitelong", false, false, false},  {"telescope", false, false, false},
    {"exposure", true, false, false},   {"gain", true, false, false},
    {"title", false, false, false},     {"focal", false, false, false},
    {"ccdtemp", true, false, false},    {"settemp", true, false, false},
    {"object", true, false, false},     {"xpixsz", true, false, false},
    {"ypixsz", true, false, false},     {"xbinning", true, false, false},
    {"ybinning", true, false, false},
};

// Borrowed, not owned: whoever sets it must set null or another table before destroying it.
MetadataTable* g_table = nullptr;
std::unique_ptr<MetadataTable> g_own;

}  // namespace

MetadataTable::MetadataTable(bool astronomy) {
  for (const Row& r : kRows) {
    MetadataItem item;
    item.name = r.name;
    item.automatic = r.automatic;
    // Outside the astronomy edition both flags must hold: model starts on, timestamp is listed but
    // starts off, telescope is not listed and starts off.
    item.enabled = astronomy || (r.microscopy && r.onInMicroscopy);
    items_.push_back(item);
  }
}

// An unknown name yields none_, so callers need no null check. The reference is good only as long
// as the table lives.
const MetadataItem& MetadataTable::Item(const QString& name) const {
  for (const MetadataItem& i : items_)
    if (i.name == name) return i;
  return none_;
}

// An unknown name changes nothing. Leaving out the value clears the user's text, since the default
// is an empty string.
void MetadataTable::SetItem(const QString& name, bool enabled, const QString& value) {
  for (MetadataItem& i : items_)
    if (i.name == name) {
      i.enabled = enabled;
      if (!i.automatic) i.value = value;
    }
}

MetadataTable& TheMetadataTable() {
  if (g_table) return *g_table;
  if (!g_own) g_own = std::make_unique<MetadataTable>(false);
  return *g_own;
}

void SetMetadataTable(MetadataTable* table) { g_table = table; }

namespace {

// Applies a hemisphere letter; false when the letter is not one of the coordinate's.
bool ApplyHemisphere(char c, bool latitude, double& v) {
  // toupper is undefined for negative values other than EOF, and a byte of a UTF-8 sequence may be
  // negative as a char.
  c = char(std::toupper(static_cast<unsigned char>(c)));
  if (c == (latitude ? 'N' : 'E')) return true;
  if (c == (latitude ? 'S' : 'W')) {
    // Only a positive value is turned, so -12.5S stays -12.5 instead of becoming north.
    if (v > 0) v = -v;
    return true;
  }
  return false;
}

// 12, 30 and 36 give 12 + 0.5 + 0.01 = 12.51.
double Dms(int d, int m, int s) { return d + m / 60.0 + s / 3600.0; }

}  // namespace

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
      if (!ApplyHemisphere(t[len - 1], latitude, v)) return false;
      value = v;
      return true;
    }
  }
  char c = 0;
  // %n stores the bytes read and does not count in the result. For "12.30.36" this reads 12.30 and
  // a dot, but used is 6 of 8 bytes, so the text goes on to the forms below.
  if (std::sscanf(t, "%lf%c%n", &v, &c, &used) == 2 && used == len && ApplyHemisphere(c, latitude, v)) {
    value = v;
    return true;
  }
  int d = 0, m = 0, s = 0;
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
  for (const Form& form : {Form{"%d.%d.%d%c%n", false}, Form{"%c%d.%d.%d%n", true},
                           Form{"%d\u00ba%d'%d\"%c%n", false}, Form{"%c%d\u00ba%d'%d\"%n", true},
                           Form{"%d\u00ba%d.%d'%c%n", false}, Form{"%c%d\u00ba%d.%d'%n", true}}) {
    // The letter is the first or the last conversion, so the argument order has to follow the
    // format.
    int n = form.letterFirst ? std::sscanf(t, form.f, &c, &d, &m, &s, &used)
                             : std::sscanf(t, form.f, &d, &m, &s, &c, &used);
    if (n == 4 && used == len) {
      v = Dms(d, m, s);
      // A letter of the other axis, such as E for a latitude, refuses the text at once.
      if (!ApplyHemisphere(c, latitude, v)) return false;
      value = v;
      return true;
    }
  }
  return false;
}
