// The image database module: the one current connection, the commands that create, drop, open
// and close it, the options, the automatic connection at start-up, and the image windows'
// service (connected, insert, update of a stored image).
#pragma once

#include "app/core/ImageDatabase.h"
#include "app/db/Db.h"
#include "app/db/DbFrame.h"
#include "app/db/DbProfile.h"

#include <QPointer>

#include <memory>

class QWidget;
namespace core {
struct AppContext;
class ModuleRegistry;
}  // namespace core

namespace db {

class DbModule : public core::ImageDatabase {
 public:
  explicit DbModule(core::ModuleRegistry& registry) : registry_(registry) {}
  ~DbModule() override;

  // Start-up of the microscopy edition: the profile and the main window; reads the date layout
  // and the decimal display format.
  void Start(core::AppContext& context);

  // core::ImageDatabase
  bool Connected() override;
  bool InsertImages(std::vector<DbBlob>& blobs) override;
  bool UpdateImage(const DbBlob& blob) override;
  void AutoConnect() override;

  // The commands of View, Database.
  void OnDbNew();
  void OnDbDrop();
  void OnDbConnect();
  void OnDbDisconnect();
  void OnDbOptions();
  // Closes and connects again from the profile; false leaves the program disconnected.
  bool ReconnectImageDatabase();

  // The current connection: none, or one open with its columns loaded.
  CDb* Current() const { return current_.get(); }
  // The database window, when one is open.
  CDbFrame* Window() const { return window_.data(); }
  // The day the first window's time range spans (today when not set).
  void SetToday(QDate day) { today_ = day; }

 private:
  // A new connection from the settings (the profile's when none), made current on success.
  bool OpenConnection(const DbSettings* settings);
  std::unique_ptr<CDb> Connect(const DbSettings& settings);
  DbSettings ProfileSettings() const;
  Keyring* TheKeyring() const;
  QWidget* Parent() const;
  // The window works on the current connection: it closes before the connection does.
  void CloseWindow();
  // Disconnects when the driver finds the link to the server gone.
  void DisconnectIfLost();
  void OpenWindow();

  core::ModuleRegistry& registry_;
  core::AppContext* context_ = nullptr;
  std::unique_ptr<CDb> current_;
  QPointer<CDbFrame> window_;
  DbWindowMemory memory_;
  QDate today_;
};

// The module's service, its keyring and its command rows, for the start-up list.
void RegisterDatabase(core::ModuleRegistry& registry);
// Start-up of the microscopy edition (after the profile is read).
void StartDatabase(core::ModuleRegistry& registry, core::AppContext& context);

}  // namespace db
