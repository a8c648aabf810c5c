// The application's own commands (those about all image windows rather than one), their
// enable rules, the command-state routing every menu and toolbar button asks, and small shared
// utilities: the units menu, ruler steps, per-user data files and a few numeric helpers.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "app/core/ApplicationCommands.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/MultiImageWindows.h"
#include "app/core/BackgroundJob.h"

class CMainFrame;
class CScopeView;
class QMenu;
class QObject;
struct PackedDib;

// ---- Command state ------------------------------------------------------------------------------

// What a command's receiver answers when a menu opens or a toolbar button is refreshed.
using CommandState = core::CommandState;
// Asks the rows of the active view, its frame, the main frame, then the application; false
// when none knows the command (the state is then left enabled).
bool QueryCommandState(uint32_t id, CommandState& state);
// Menus ask when they open, toolbar buttons on an idle timer and after each posted command.
void InstallCommandStateUpdates(CMainFrame* frame);
// Runs on every watched popup before its entries are updated (popups that rebuild their items).
void SetMenuPopupHook(std::function<void(QMenu*)> hook);
// A popup of a window (not of the menu bar) asks the same way when it opens.
void WatchPopupCommandStates(QMenu* menu);
// One pass over the main toolbar's buttons (what the idle timer runs).
void UpdateToolbarCommandStates(CMainFrame* frame);

// ---- Application commands -------------------------------------------------------------------

void RegisterApplicationCommands(core::ModuleRegistry& registry);
// Offers the main frame the receivers above it (its MainFrameReceivers), for the start-up list.
void RegisterMainFrameReceivers(core::ModuleRegistry& registry);
// Runs a command of the application object; false when it has none of that id.
bool RunAppCommand(uint32_t id);

// An open image view that may take part in a multi-image job.
struct MultiImageEntry {
  CScopeView* view;
  QString path;
  PackedDib** slot;
  double calibration;
};
// Views holding an image whose bit count matches the first accepted one.
std::vector<MultiImageEntry> QualifyingViews();

// The stitch wizard's choice (the multi-image module's, core::MultiImageWindows).
using StitchChoice = core::StitchChoice;

// The stitch wizard over the images, then the stitching of copies of the chosen ones on a worker
// (StitchImageContext) with the progress dialog; the result (message 1155) opens with the
// calibration and its flag.
void StitchOpenImages(CMainFrame* mainFrame, const std::vector<MultiImageEntry>& entries, double calibration, bool inFile);

// Enable rules of the multi-image commands.
bool UpdateEdfCommand();
bool UpdateStitchCommand();

// ---- Utilities ----------------------------------------------------------------------------------

// Rebuilds a units popup menu.
void FillUnitMenu(QMenu* menu);
// Names of the plain, non-hidden files matching a wildcard in the per-user data folder.
void ListUserDataFiles(const QString& pattern, QStringList& list);
// The GUI font with the given height (pixels) and escapement (tenths of a degree) where not 0;
// Qt fonts carry no angle, so the painter turns by the escapement.
struct RotatedFont {
  QFont font;
  int escapement = 0;
};
std::optional<RotatedFont> CreateRotatedGuiFont(int height, int escapement);
// Image views of the application: drop display caches and repaint.
void RefreshAllImageViews();

// The measurement module's change hook (microscopy): toolbar lists refill on 17 and 18, the
// measurement sheet hears 20, other events may show the measurement pane and reach the view and
// its layer set (core::MeasurementPanes).
void RouteMeasureChange(int type, QObject* view);
