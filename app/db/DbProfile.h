// The image database's profile values ("Db", "DbDef"), the password in the user's keyring, and
// the list of usable ODBC drivers.
#pragma once

#include "app/db/Db.h"

#include <QString>

#include <optional>
#include <vector>

class Profile;

namespace db {

// Where the password lives: the user's keyring, under product, driver, server and user. Two calls.
class Keyring {
 public:
  virtual ~Keyring() = default;
  // Stores the password (an empty one removes it); false when no keyring took it.
  virtual bool Store(const DbSettings& key, const QString& password) = 0;
  // The stored password; nothing when none is stored or no keyring answers.
  virtual std::optional<QString> Lookup(const DbSettings& key) = 0;
};

// The Secret Service through libsecret; where no keyring answers, the password is kept in the
// program's memory until it ends.
class SecretServiceKeyring : public Keyring {
 public:
  bool Store(const DbSettings& key, const QString& password) override;
  std::optional<QString> Lookup(const DbSettings& key) override;

 private:
  struct Kept {
    QString driver, server, user, password;
  };
  std::vector<Kept> memory_;
};

// The five values from the profile (host "localhost" by default); the password from the keyring.
DbSettings ReadDbProfile(const Profile& profile, Keyring* keyring, const QString& defaultDatabase = QString());
// Writes "Source", "Host", "User", "Db"; the password goes to the keyring, never to the profile.
// False when a password was given and no keyring took it.
bool SaveDbProfile(Profile& profile, Keyring* keyring, const DbSettings& settings);

// Start-up: the date layout (clamped 0..8) and the decimal display format (0..6).
void LoadDbDateFormatSetting(const Profile& profile);

// The remembered inputs of "DbDef".
QString DbRememberedInput(const Profile& profile, const QString& column);
void SetDbRememberedInput(Profile& profile, const QString& column, const QString& value);

// The installed drivers the dialogs offer: names of the nine engines, not the legacy
// "SQL Server", none with " ANSI". A failing enumeration shows its diagnostics.
std::vector<QString> ListOdbcDrivers();
// Shows the environment's diagnostic records (not state 01004), or "ids_odbchandle" for -2.
void ReportOdbcDiag(const odbc::Environment& env, int rc);
// The boxes of ReportOdbcDiag, one per record shown.
std::vector<QString> DbDiagTexts(const std::vector<odbc::DiagRecord>& records);

}  // namespace db
