/*
 * Keeps the image database's password in the desktop keyring through libsecret's blocking calls.
 * An entry is found by a fixed product attribute plus driver, server and user, so the three
 * functions must get the same strings to reach the same entry. With no session bus in the
 * environment, or in a build without libsecret, they report failure or no password at once.
 */
#include "app/db/SecretStore.h"

#ifdef QUARVEL_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace db {

#ifdef QUARVEL_HAVE_LIBSECRET
namespace {

// The attribute list ends at the null name. The names passed in the calls below have to match it,
// as libsecret checks them against the schema.
const SecretSchema* PasswordSchema() {
  static const SecretSchema schema = {"org.quarvel.ImageDatabase",
                                      SECRET_SCHEMA_NONE,
                                      {{"product", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"driver", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Without a session bus, GDBus would try to start one through X11: ask only a running keyring.
bool BusPresent() { return g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

}  // namespace

bool SecretStoreSave(const std::string& driver, const std::string& server, const std::string& user,
                     const std::string& password) {
  if (!BusPresent()) return false;
  GError* error = nullptr;
  // Storing under attributes that already exist replaces the old password, so a changed one needs
  // no clear first.
  const gboolean done = secret_password_store_sync(PasswordSchema(), SECRET_COLLECTION_DEFAULT, "Quarvel image database",
                                                   password.c_str(), nullptr, &error, "product", "quarvel", "driver",
                                                   driver.c_str(), "server", server.c_str(), "user", user.c_str(), nullptr);
  if (error) g_error_free(error);
  return done;
}

bool SecretStoreClear(const std::string& driver, const std::string& server, const std::string& user) {
  if (!BusPresent()) return false;
  GError* error = nullptr;
  secret_password_clear_sync(PasswordSchema(), nullptr, &error, "product", "quarvel", "driver", driver.c_str(), "server",
                             server.c_str(), "user", user.c_str(), nullptr);
  // The call's own result is false also when nothing matched, so success is judged by the error:
  // clearing a password that was never stored returns true.
  const bool ok = error == nullptr;
  if (error) g_error_free(error);
  return ok;
}

std::optional<std::string> SecretStoreLookup(const std::string& driver, const std::string& server,
                                             const std::string& user) {
  if (!BusPresent()) return std::nullopt;
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(PasswordSchema(), nullptr, &error, "product", "quarvel", "driver",
                                             driver.c_str(), "server", server.c_str(), "user", user.c_str(), nullptr);
  if (error) g_error_free(error);
  // Null stands for both no match and a failed lookup; the caller sees the same empty result.
  if (!found) return std::nullopt;
  std::string p = found;
  secret_password_free(found);
  return p;
}

#else

bool SecretStoreSave(const std::string&, const std::string&, const std::string&, const std::string&) { return false; }
bool SecretStoreClear(const std::string&, const std::string&, const std::string&) { return false; }
std::optional<std::string> SecretStoreLookup(const std::string&, const std::string&, const std::string&) {
  return std::nullopt;
}

#endif

}  // namespace db
