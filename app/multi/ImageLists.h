// Choosing which open images take part in a multi-image job: the offered image, the list rows,
// the Available/Selected list pair, the stitch wizard with its ten parameters and the HDR dialog.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <QWizard>
#include <QWizardPage>

#include <vector>

class Profile;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
struct PackedDib;

// An open image offered to a multi-image dialog.
struct ImageSourceDesc {
  QString path;                // the view's title: a file path or a window name
  PackedDib* image = nullptr;  // 24-bit, not owned (read through `slot` when that is set)
  double calibration = 0;
  PackedDib** slot = nullptr;  // the view's image slot: the row's identity when set
};

// One row of a list pair: a plain record copied between the lists.
struct ImageListEntry {
  char16_t name[260] = {};  // file-name part of the title, at most 259 units, zero-padded
  PackedDib** imageSlot = nullptr;
  PackedDib* image = nullptr;  // when there is no slot
  double pixelSize = 0;
  int source = -1;  // index of the offered descriptor

  static ImageListEntry From(const ImageSourceDesc& desc, int index);
  const PackedDib* Current() const { return imageSlot ? *imageSlot : image; }
  bool SameImage(const ImageListEntry& o) const {
    return imageSlot ? imageSlot == o.imageSlot : !o.imageSlot && image == o.image;
  }
  QString Name() const { return QString::fromUtf16(name); }
};

// Told after every change of a list pair.
class ImageListListener {
 public:
  virtual ~ImageListListener() = default;
  virtual void ListsChanged() = 0;
};

// "Available" (1441) and "Selected" (1440) with Add>> (1437), Add all>> (1445), Remove (1438) and
// Clear (1439). With the size rule every selected image must have the first one's width and height.
class ImageListPair : public QWidget {
 public:
  ImageListPair(const std::vector<ImageSourceDesc>& sources, bool sizeRule, ImageListListener* listener,
                QWidget* parent);
  const std::vector<ImageListEntry>& Selected() const { return selected_; }
  // Indices of the selected rows' descriptors, in Selected order.
  std::vector<int> SelectedSources() const;

 private:
  void Add(bool all);
  bool Append(const ImageListEntry& row);
  void Refresh();
  std::vector<ImageListEntry> available_, selected_;
  bool sizeRule_;
  ImageListListener* listener_;
  QListWidget *availableList_, *selectedList_;
  QPushButton *add_, *addAll_, *remove_, *clear_;
};

// The stitch wizard's pages and sheet.
class CStitchImagePage : public QWizardPage, ImageListListener {
 public:
  CStitchImagePage(const std::vector<ImageSourceDesc>& sources, QWidget* parent = nullptr);
  bool isComplete() const override;
  ImageListPair* Lists() const { return lists_; }

 private:
  void ListsChanged() override { emit completeChanged(); }
  ImageListPair* lists_ = nullptr;
};

class CStitchOption1Page : public QWizardPage {
 public:
  CStitchOption1Page(bool firstPage, Profile* profile, QWidget* parent = nullptr);
  void initializePage() override;
  bool validatePage() override { return Store(), true; }
  void cleanupPage() override;  // Back
  void Store();

  bool firstPage;
  Profile* profile;
  int direction, projection, reserved = 0, seamFinder, exposure, bundleAdjust;

 private:
  QComboBox *direction_, *projection_, *seamFinder_, *exposure_, *bundleAdjust_;
};

class CStitchOption2Page : public QWizardPage {
 public:
  CStitchOption2Page(CStitchOption1Page* page1, Profile* profile, QWidget* parent = nullptr);
  void initializePage() override;
  bool validatePage() override { return Store(), true; }
  void cleanupPage() override;  // Back
  void Store();

  Profile* profile;
  int matchConf, confThresh, blendStrength, matchStrength;

 private:
  QSlider *matchConf_, *confThresh_, *matchStrength_, *blendStrength_;
  QLabel* labels_[4];
};

class CStitchPropertySheet : public QWizard {
 public:
  enum { kImagePage, kOption1Page, kOption2Page };
  // With sources: the three pages; without: the two option pages (the images chosen before).
  CStitchPropertySheet(Profile* profile, const std::vector<ImageSourceDesc>* sources, QWidget* parent = nullptr);
  // The ten parameters in the order the stitching takes them.
  void Parameters(int out[10]) const;
  // Indices of the chosen descriptors (the three-page form).
  std::vector<int> Chosen() const;

  void done(int result) override;

  CStitchImagePage* imagePage = nullptr;
  CStitchOption1Page* option1;
  CStitchOption2Page* option2;
  bool closing = false;  // the wizard's own clean-up on closing is no leaving of a page
};

class CHdrDlg : public QDialog, ImageListListener {
 public:
  CHdrDlg(const std::vector<ImageSourceDesc>& sources, QWidget* parent = nullptr);
  ImageListPair* Lists() const { return lists_; }

 private:
  void ListsChanged() override;
  ImageListPair* lists_ = nullptr;
  QPushButton* ok_ = nullptr;
};
