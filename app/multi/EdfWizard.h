// The focus-stacking options wizard (method, pyramid options, alignment, fast method; over open
// images with a first page that picks them) and the run dialog that submits the job, shows its
// progress and hands the result to the main window.
#pragma once

#include "app/multi/ImageLists.h"
#include "app/multi/edf/EdfTypes.h"
#include "platform/ui/Message.h"

#include <QDialog>
#include <QString>
#include <QWizard>

#include <vector>

class Profile;
class QProgressBar;
struct PackedDib;

namespace core {
struct AppContext;
}
namespace edf {
class EdfService;
}

// Slider position 1 .. 201 to the maximum angle in tenths of a degree, and back.
int MaxAngleFromSlider(int v);
int SliderFromMaxAngle(int c);

class CEdfPropertySheet : public QWizard {
 public:
  // Variant 0 browser files, 1 open images (with the selection page), 2 the thumbnail strip.
  CEdfPropertySheet(int variant, Profile* profile, QWidget* parent = nullptr);
  void AddImages(const std::vector<ImageSourceDesc>& images);

  int variant;
  Profile* profile;
  int method = 0;
  int alignMode = 0;
  edf::Params params;
  std::vector<ImageSourceDesc> offered;
  std::vector<int> selected;  // variant 1: indices into `offered`, in the chosen order
};

// The run dialog: kind 0 files, 1 and 2 open images. For kinds 1 and 2 `files` names the images
// (for the messages); images not 24-bit or not of the first one's size are refused before the job.
// The result and a files job's failure go to the context's main window.
class CEDFProgessDlg : public QDialog, public ui::MessageTarget {
 public:
  CEDFProgessDlg(const core::AppContext& context, edf::EdfService& service, int kind, std::vector<PackedDib*> images,
                 std::vector<QString> files, int method, int alignLevel, const edf::Params& params, bool resultFlag,
                 double pixelSize, QWidget* parent = nullptr);
  ~CEDFProgessDlg() override;
  int exec() override;
  // Escape and the window's close button are a Cancel.
  void reject() override { Finish(); }

 private:
  bool event(QEvent* e) override;
  bool Accepts();
  void Start();
  void OnProgress(intptr_t first, int code);
  void Finish();
  // Cancels the job and handles its last messages; false when that was done before.
  bool EndJob();
  static intptr_t Callback(void* first, int width, int height, uintptr_t user, int code);

  const core::AppContext& context_;
  edf::EdfService& service_;
  int kind_;
  std::vector<PackedDib*> images_;
  std::vector<QString> files_;
  int mode_;
  edf::Params params_;
  bool resultFlag_;
  double pixelSize_;
  PackedDib* output_ = nullptr;
  QProgressBar* progress_;
  bool finished_ = false;
};
