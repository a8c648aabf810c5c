// The colour composite dialog: images of one size become channels, each with a dye colour,
// brightness, contrast, gamma and a registration offset; the channels are tinted and added into
// one RGB result that the owner (the main frame) shows through message 1146. Two objects live
// for the whole run: the file instance (open images and files) and the live instance (channels
// captured one by one from a camera window, composed by a worker thread). Each use starts with
// Reset and the window's creation and ends when the window is destroyed.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/ColourComposites.h"
#include "app/core/ImageResultRecord.h"
#include "app/multi/CompositeArithmetic.h"
#include "app/multi/CompositePreset.h"
#include "platform/ui/Message.h"

class CCompositeWnd;
class CompositeChannelModel;
class Profile;
class QButtonGroup;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QTableView;
class QToolButton;
struct TrelvoSource;
namespace core {
struct AppContext;
}

// The camera a live composite works with: its exposure settings, read when a channel is
// captured and set when a channel with stored settings is the next to capture.
class CompositeCamera {
 public:
  virtual ~CompositeCamera() = default;
  // False when the settings cannot be read.
  virtual bool ReadExposure(int32_t& autoExposure, uint32_t& exposureTime, uint32_t& gain) = 0;
  virtual void ApplyExposure(uint32_t exposureTime, uint32_t gain, bool automatic) = 0;
};

namespace composite_ids {
constexpr uint32_t kNotifyMessage = 1146;
constexpr uint32_t kComposeDone = 2024;
constexpr uint32_t kCapture = 1175;
constexpr uint32_t kExposureAndGain = 31668, kSavePreset = 31479, kManagePresets = 31470, kFirstPreset = 31481;
constexpr uint32_t kDelete = 31676, kExport = 31675, kResetAll = 31677;
constexpr uint32_t kDeleteItem = 31665, kDeleteImage = 31664, kDeleteAllItems = 31667, kDeleteAllImages = 31666;
}  // namespace composite_ids

class CDialogColorComposite : public QObject, public ui::MessageTarget {
 public:
  // The profile of the context keeps the presets and the exposure switch.
  CDialogColorComposite(const core::AppContext& context, bool live);
  ~CDialogColorComposite() override;

  // Empties the items, reloads the presets and the dye map, frees the result, owner and
  // message for the notifications, overall values back to their start.
  void Reset(QObject* owner);
  // The file instance over the images (the list ends at an entry without image); the window is
  // created (and shown by the caller). False when it could not be created.
  bool LoadImages(QObject* owner, const std::vector<core::CompositeImageEntry>& entries);
  // The live instance on a camera's engine source with frames of width x height; the window is
  // created and shown. False when the source takes no frame hook.
  bool StartLive(QObject* owner, TrelvoSource* source, std::unique_ptr<CompositeCamera> camera, bool supportsExposure,
                 int32_t width, int32_t height);

  bool event(QEvent* e) override;
  bool IsLive() const { return live_; }
  QWidget* Window() const;
  // Destroys the window when it exists (which ends the use).
  void CloseWindow();

  // ---- the dialog's commands (the window's controls call these) ----
  void OnModeChanged(int mode);
  void OnOffset(int dx, int dy);
  void OnZeroOffsets();
  void OnSlider(int which, int position);  // 0 brightness, 1 contrast, 2 gamma
  void OnResetAdjustment();
  void OnBestFit();
  void OnAdd();  // file: a source image becomes a channel; live: capture
  void OnDye();  // file: colour of the selected channel; live: define the next channel
  void OnItemCommand(uint32_t id);
  void OnPresetCommand(uint32_t id);
  void OnSourceImages();
  void OnCaptureChannel();
  void ToggleEnabled(int row);
  // File: composes now; live: asks the worker (any thread).
  void RequestCompose();
  void SavePreset();
  void ApplyPreset(int n);
  // The list in memory from the stored one (a damaged stored list is reported and kept out).
  void ReloadPresets();
  // The list rows (channels) and the selected one (-1: none).
  int RowCount() const;
  int SelectedItem() const;
  QString GetTipText(int row) const;
  const CompositeItem* RowItem(int row) const;
  // Fills and enables the preset and the item menus as they drop down.
  void BuildPresetMenu(QMenu* menu);
  void BuildItemMenu(QMenu* menu);

  // ---- state ----
  CompositeState state;
  std::vector<CompositePreset> presets;
  std::map<uint32_t, QString> dyes;
  int mode = 1;  // 0 All, 1 Selected
  int sourceIndex = 0;
  bool applyExposure = true;
  bool supportsExposure = false;
  ImageResultRecord record;
  // Live: colour of the channel the next capture fills, -1 for none.
  std::atomic<int64_t> pendingColour{-1};
  std::atomic<int> composeCount{0};
  // Guards items, overall values, the live frame and the result while the live worker runs.
  std::mutex frameLock;

 private:
  friend class CCompositeWnd;
  void CreateWindow();
  void OnWindowDestroyed();
  void FillLists();
  void UpdateControls();
  void Changed();  // UpdateControls, compose, notify code 0
  void Notify(int code);
  LRESULT OnComposeDone(ui::MessageEvent& m);
  CompositeItem* Selected();
  void AdjustTarget(int32_t*& b, int32_t*& c, int32_t*& g, int32_t*& x, int32_t*& y);
  void UpdatePendingCapture();
  void FreeCaptured(CompositeItem& item);
  void FreeSourceCopies();
  void ExportSelected();
  void StopWorker();
  void ComposeWorker();
  // Under the frame lock: the newest camera frame becomes the composed one.
  void TakeIncomingFrame();
  static void OnCameraFrame(void* context, void* pixels, int width, int height, int bitsPerSample);
  std::unique_lock<std::mutex> LiveLock();

  const core::AppContext& context_;
  const bool live_;
  QPointer<QObject> owner_;
  QPointer<CCompositeWnd> window_;
  std::vector<int> rowItems_;  // list row -> item index
  // The still sources' images, copied at load: their windows may close or change them meanwhile.
  std::vector<PackedDib*> sourceCopies_;
  // Live capture.
  TrelvoSource* source_ = nullptr;
  std::unique_ptr<CompositeCamera> camera_;
  PackedDib* liveFrame_ = nullptr;      // the frame composes read (frame lock)
  PackedDib* incomingFrame_ = nullptr;  // the camera's latest copy (wake lock)
  // Guards the incoming frame and the worker's wake-up state; taken after the frame lock.
  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool frameReady_ = false, frameFresh_ = false;
  bool run_ = false;
  std::atomic<bool> windowExists_{false};
  std::thread worker_;
};

// Test switch of the live worker: called inside every compose (under the frame lock), so that a
// test can hold the worker there. Null in the program.
using ComposeProbe = void (*)();
void SetComposeProbe(ComposeProbe probe);
