// The Secret Service (libsecret) for the database password, kept apart from the Qt files: glib's
// headers and Qt's keywords do not mix.
#pragma once

#include <optional>
#include <string>

namespace db {

// False when no keyring answered (or the program was built without libsecret).
bool SecretStoreSave(const std::string& driver, const std::string& server, const std::string& user,
                     const std::string& password);
bool SecretStoreClear(const std::string& driver, const std::string& server, const std::string& user);
std::optional<std::string> SecretStoreLookup(const std::string& driver, const std::string& server,
                                             const std::string& user);

}  // namespace db
