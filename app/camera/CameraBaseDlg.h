// Base of every camera section: a modeless child dialog inside one group of the camera pane.
// It reads the open camera through the pane's CameraControlState, keeps its controls laid out
// by an anchor table when the pane's width changes, and takes the nine calls the pane makes
// on every section.
#pragma once

#include "app/camera/CameraControlState.h"
#include "app/shell/ThemedDialog.h"
#include "platform/ui/Message.h"
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <optional>
#include <vector>

class CCameraPane;

// Anchor flags: where a control goes when the section's width changes.
enum AnchorFlag : int32_t {
  AnchorStretch = 1,
  AnchorRight = 2,
  AnchorCenter = 4,
  AnchorLeftHalf = 32,
  AnchorRightHalf = 64,
  AnchorRightHalfMin = 128,
  AnchorRightKeepSize = 256,
};

struct AnchorPair {
  int32_t controlId;
  int32_t flags;
};

struct AnchorRecord {
  int32_t controlId = 0;
  int32_t flags = 0;
  RECT rect{};  // in section client coordinates; empty until the section is created
};

// The anchor layout as a pure function: for every record, the control's new rectangle, or
// nothing when the record's control keeps its place (empty rectangle or unknown flag).
// current and initial are the section's rectangles in its own client coordinates.
std::vector<std::optional<RECT>> LayoutAnchors(const RECT& current, const RECT& initial,
                                               const std::vector<AnchorRecord>& anchors);

class CCameraBaseDlg : public CVisualManagerDialog, public ui::MessageTarget {
 public:
  explicit CCameraBaseDlg(CameraControlState* state);
  ~CCameraBaseDlg() override;

  // The nine operations the pane calls.
  virtual const char* GetTemplateName() const = 0;
  virtual void OnCreated() {}
  virtual void InitControls() {}
  virtual void ReleaseCameraHooks() {}
  virtual void RefreshFromCamera() {}
  virtual void OnActivityChanged(int /*on*/, uint32_t /*bits*/) {}
  virtual void OnSettingsReloaded(bool /*defaultsRestored*/) {}
  virtual void OnGroupToggled() {}
  virtual void Relayout();

  // Creation steps 1-7 with the dialog template (resource number) under the parent; false
  // when no window resulted. Runs once: a created section is only re-parented.
  bool CreateSection(int templateId, QWidget* parent);
  bool Created() const { return created_; }
  bool HasWindow() const { return created_; }

  void AddAnchors(const AnchorPair* table, size_t count);
  AnchorRecord FindAnchor(int32_t controlId) const;
  // Gives the anchor record of a control a new rectangle (the next Relayout places it there).
  void SetAnchorRect(int32_t controlId, const RECT& rect);
  const std::vector<AnchorRecord>& Anchors() const { return anchors_; }
  const RECT& InitialRect() const { return initialRect_; }
  // Posts message (wParam 0, lParam) to the target when it has a window; with no target,
  // 1130 goes to the pane's frame-rate section in use.
  void NotifySection(CCameraBaseDlg* target, UINT message, LPARAM lParam);

  // The control with the given id (its object name), or null.
  QWidget* Control(int id) const;
  // A rectangle of the dialog template (dialog units of the section's font) in pixels.
  QRect DialogUnits(int x, int y, int w, int h) const;

  // The open camera's backend as the sections test it: a capture-engine device (with its
  // handle) of the fbs, his or sam family, or of none of them (a UVC device). A device belongs
  // to one family; the tests keep that order.
  bool Fbs() const;
  bool His() const;
  bool Sam() const;
  bool Uvc() const;

  CameraControlState* state = nullptr;
  CCameraPane* pane = nullptr;

 protected:
  // Builds the controls of the template at their places and sets the section's size; false
  // when the template cannot be made. The default makes an empty section of the template's
  // width (180 dialog units) and height.
  virtual bool BuildTemplate(int templateId);

  void accept() override {}
  void reject() override {}
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool event(QEvent* e) override;

 public:
  void setVisible(bool visible) override;

 private:
  bool created_ = false;
  RECT initialRect_{};
  int32_t lastWidth_ = 0;
  std::vector<AnchorRecord> anchors_;
};
