/*
 * Moves the image database's settings between the profile and memory, with the password split off
 * to a keyring, and turns the ODBC driver list into one fit for the dialogs. Driver, server and
 * user together identify a password, so they are filled in before the keyring is asked. When
 * listing the drivers fails, DbDiagTexts makes one text per diagnostic record and each appears in
 * a message box.
 */
#include "app/db/DbProfile.h"

#include "app/core/Profile.h"
#include "app/db/DbSql.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <algorithm>

#include "app/db/SecretStore.h"

namespace db {
// The memory copy is replaced first, even when the keyring then takes the password; the result
// tells only how the keyring fared. The database name is no part of the key, so two databases on
// one server share a password.
bool SecretServiceKeyring::Store(const DbSettings& key, const QString& password) {
  auto same = [&](const Kept& k) { return k.driver == key.driver && k.server == key.server && k.user == key.user; };
  memory_.erase(std::remove_if(memory_.begin(), memory_.end(), same), memory_.end());
  if (!password.isEmpty()) memory_.push_back({key.driver, key.server, key.user, password});
  const std::string d = key.driver.toStdString(), sv = key.server.toStdString(), u = key.user.toStdString();
  return password.isEmpty() ? SecretStoreClear(d, sv, u) : SecretStoreSave(d, sv, u, password.toStdString());
}

std::optional<QString> SecretServiceKeyring::Lookup(const DbSettings& key) {
  if (auto p = SecretStoreLookup(key.driver.toStdString(), key.server.toStdString(), key.user.toStdString()))
    return QString::fromStdString(*p);
  for (const Kept& k : memory_)
    if (k.driver == key.driver && k.server == key.server && k.user == key.user) return k.password;
  return std::nullopt;
}

DbSettings ReadDbProfile(const Profile& profile, Keyring* keyring, const QString& defaultDatabase) {
  DbSettings s;
  s.driver = profile.GetString("Db", "Source", "");
  s.server = profile.GetString("Db", "Host", "localhost");
  s.user = profile.GetString("Db", "User", "");
  s.database = profile.GetString("Db", "Db", defaultDatabase);
  if (keyring)
    if (auto p = keyring->Lookup(s)) s.password = *p;
  return s;
}

bool SaveDbProfile(Profile& profile, Keyring* keyring, const DbSettings& s) {
  profile.WriteString("Db", "Source", s.driver);
  profile.WriteString("Db", "Host", s.server);
  profile.WriteString("Db", "User", s.user);
  profile.WriteString("Db", "Db", s.database);
  // Store also runs for an empty password, since that clears an older one; a failed clear still
  // counts as success.
  const bool kept = keyring && keyring->Store(s, s.password);
  return kept || s.password.isEmpty();
}

void LoadDbDateFormatSetting(const Profile& profile) {
  // Out-of-range values are pulled to the nearest end: 12 becomes 8 and -3 becomes 0.
  SetDbDateLayout(std::clamp(profile.GetInt("Db", "DateFormat", 0), 0, 8));
  SetDbDecimalFormat(std::clamp(profile.GetInt("Db", "Decimal", 2), 0, 6));
}

QString DbRememberedInput(const Profile& profile, const QString& column) {
  return profile.GetString("DbDef", column.toUtf8().constData(), "");
}

void SetDbRememberedInput(Profile& profile, const QString& column, const QString& value) {
  profile.WriteString("DbDef", column.toUtf8().constData(), value);
}

std::vector<QString> ListOdbcDrivers() {
  std::vector<QString> out;
  odbc::Environment env;
  int16_t first = 0;
  const std::vector<std::u16string> names = env.Drivers(first);
  // 0 and 1 are ODBC's success and success with information; another code drops the names and
  // shows the diagnostics.
  if (first != 0 && first != 1) {
    ReportOdbcDiag(env, first);
    return out;
  }
  for (const std::u16string& n : names) {
    const QString name = Q(n);
    // The comparison is exact, so longer names that contain "SQL Server" stay in the list.
    if (name.isEmpty() || !DbNamesEngine(name) || name == "SQL Server" || name.contains(" ANSI", Qt::CaseInsensitive))
      continue;
    out.push_back(name);
  }
  return out;
}

void ReportOdbcDiag(const odbc::Environment& env, int rc) {
  // -2 is ODBC's invalid handle, from which no diagnostic records can be read.
  if (rc == -2) {
    ui::MessageBox(LoText("ids_odbchandle"), ui::Icon::Warning);
    return;
  }
  for (const QString& text : DbDiagTexts(env.Diagnostics())) ui::MessageBox(text, ui::Icon::Warning);
}

std::vector<QString> DbDiagTexts(const std::vector<odbc::DiagRecord>& records) {
  std::vector<QString> out;
  for (const odbc::DiagRecord& r : records) {
    // Truncation notes are not worth a box.
    if (r.state == "01004") continue;
    out.push_back(QString("odbc: [%1] %2 (%3)").arg(QString::fromStdString(r.state), Q(r.message).left(1024)).arg(r.native));
  }
  return out;
}

}  // namespace db
