// The application object: start-up in its fixed order, the single-instance hand-over, and
// shut-down. Run returns the process exit code: 0 after a normal end or a hand-over to the
// running instance, non-zero when start-up fails.
#pragma once

#include "app/core/AppContext.h"
#include "app/core/ModuleRegistry.h"
#include "app/shell/StartupContext.h"
#include "app/shell/LibraryBinding.h"
#include "app/core/Profile.h"
#include "app/shell/Settings.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class CMainFrame;
class CAppMessageFilter;
class SingleInstance;
class MetadataTable;

class CApp {
 public:
  // program: the executable's path (empty: this process's own), which locates the vendor
  // file, its key and the camera libraries.
  explicit CApp(std::filesystem::path program = {});
  ~CApp();

  // args: the command line (the first entry is the program).
  int Run(const QStringList& args);

  // Loads, checks and applies the vendor configuration; error text on failure.
  bool LoadOemConfiguration(QString* error);
  void InitIdentity();
  int ApplyUiStyle(int style);
  bool IsWorkspaceLayoutValid();
  // Opens a file into a window (handed to the main frame).
  void OpenImageFile(const QString& path);
  // Per-process temporary folder, removed at exit.
  QString TempFolder() const;

  const StartupContext& Context() const { return ctx_; }
  core::AppContext& Modules() { return app_; }
  CMainFrame* MainFrame() const { return frame_; }

  // Developer and trigger-retry switches of the machine scope.
  bool developer = false;
  bool triggerRetry = true;
  char decimalSeparator = '.';
  uint64_t displayMemoryBudget = 0;
  SequenceSettings sequence;
  RecordSettings record;
  CountSettings count;
  ViewSettings view;
  OtherSettings other;
  QStringList targets;

 private:
  int Fail(const QString& message);
  // 0 continue; otherwise the exit code (the files went to the running instance, or failure).
  int CheckSingleInstance(const QStringList& args);
  void ExitInstance();

  std::filesystem::path program_;
  StartupContext ctx_;
  core::ModuleRegistry registry_;
  core::AppContext app_{registry_};
  core::AppContext* previousApp_ = nullptr;  // the context in force before this application's
  std::unique_ptr<reg::Registry> store_;
  std::unique_ptr<Profile> profile_;
  LibraryBinding binding_;
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<CAppMessageFilter> filter_;
  std::unique_ptr<QTemporaryDir> temp_;
  std::unique_ptr<MetadataTable> metadata_;
  CMainFrame* frame_ = nullptr;
  bool measureStarted_ = false;  // microscopy: the measurement module holds settings to keep
};

// The second start: hands the openable files of args (from the second on) to the instance
// listening at serverPath as absolute paths, and says so on standard error. 0 when handed over,
// kHandOverNoAnswer when none answers, kHandOverOtherUser when the listener is another user's
// (nothing is sent to it).
constexpr int kHandOverNoAnswer = 1, kHandOverOtherUser = 2;
int HandOverToRunningInstance(const QString& serverPath, const QStringList& args, bool astronomy);
