// The capture section of the camera pane: the live and snap resolutions, the capture format the
// engine delivers captured frames in, and the Snap and Record buttons. It never resizes the
// camera itself: the active capture frame does that on message 1153.
#pragma once

#include "app/camera/CameraSections.h"

#include <QString>

class Profile;
class QComboBox;
struct ICam;

// "w x h" with the localised separator, as every resolution text of the camera sections.
QString ResolutionText(int width, int height);

// Selects the first item whose data equals value; when none does, value becomes 0 and item 0
// is selected.
void SelectComboItemByData(QComboBox* box, int& value);

// Fills the capture format box by the camera's raw format (RGB24; RAW for a Bayer or mono raw
// format; RGB48 above 8 bits), selects the format it can take and returns it. With RGB48 offered
// and Settings\CaptureRGB48 on, RGB48 replaces RGB24 (deepUnlessRaw: any format but RAW).
int OfferCaptureFormats(QComboBox* box, ICam* cam, int format, const Profile* profile, bool deepUnlessRaw);

// The image of a Snap or Record button by its role: "snap", "record", "stop" or "quicksave"
// (kept in the button's "iconRole" property).
void SetCaptureButtonImage(QWidget* button, const char* role);

class CCameraPreviewDlg : public CCameraBaseDlg, public ICaptureSection {
 public:
  explicit CCameraPreviewDlg(CameraControlState* s);
  const char* GetTemplateName() const override { return "IDD_CAMERATRIGGER"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void OnSettingsReloaded(bool full) override;

  // ICaptureSection
  bool IsStillCaptureNeeded() override;
  int CaptureFormat() override { return format_; }
  void RefillCaptureFormats() override { FillCaptureFormats(); }
  void SelectCaptureFormat(int format) override;
  bool RecordRequestPending() override { return recordPending_; }
  void StartRecordRequest() override { OnRecord(); }

  void FillCaptureFormats();
  void FillStillResolutions();
  void UpdateSnapEnable();

  enum StillFlag : uint32_t { kStillReal = 1, kStillFromPreview = 2, kStillFixed = 4 };
  uint32_t StillFlags() const { return stillFlags_; }

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  QComboBox* Box(int id) const;
  void FillPreviewResolutions(QComboBox* box);
  void OnFormatChosen();
  void OnLiveChosen();
  void OnSnapChosen();
  void OnSnap();
  void OnRecord();
  void SendSize(WPARAM value, LPARAM still);
  void SetButtonIcon(int id, const char* role);
  void EnableBoxesByState();
  void WriteFormat();

  uint32_t stillFlags_ = 0;
  int rememberedSnap_ = -1;
  bool snapListFilled_ = false;
  bool refreshing_ = false;
  bool duplicateSizes_ = false;
  bool recordPending_ = false;
  int format_ = 0;
};
