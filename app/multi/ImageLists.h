// Choosing which open images take part in a multi-image job: the offered image, the list rows,
// the Available/Selected list pair (also the focus-stacking wizard's and the contact sheet's),
// the stitch wizard with its ten parameters and the HDR dialog.
#pragma once

#include <QAbstractItemView>
#include <QDialog>
#include <QString>
#include <QStringList>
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

// The object names of a list pair's lists and buttons and their captions, and how rows are
// picked in the lists.
struct ListPairLook {
  const char *availableId, *availableCaption, *selectedId, *selectedCaption;
  const char *addId, *addText, *addAllId, *addAllText, *removeId, *removeText, *clearId, *clearText;
  QAbstractItemView::SelectionMode selection = QAbstractItemView::ExtendedSelection;
};

// What a list pair lets the user choose.
struct ListPairRules {
  bool once = true;         // a row is in Selected at most once
  bool sizeRule = false;    // every row has the first selected one's width and height
  bool keepPicked = false;  // the rows picked in Available stay picked after Add
};

// What a list pair asks of and tells its dialog.
class ListPairListener {
 public:
  enum class Change { kAdded, kRemoved, kCleared };
  virtual ~ListPairListener() = default;
  // After Add, Remove or Clear.
  virtual void SelectedChanged(Change change) = 0;
  // The image behind a row of Available as it is now, for the size rule.
  virtual const PackedDib* RowImage(int row) const { return (void)row, nullptr; }
};

// Available and Selected with Add>>, Add all>>, Remove and Clear: the rows picked in Available
// (or all) join Selected in Available's order; a row of another size than the first selected one
// stops Add with a message when the size rule holds.
class ListPair : public QWidget {
 public:
  ListPair(const ListPairLook& look, const ListPairRules& rules, ListPairListener* listener, QWidget* parent);
  // Available's rows anew; Selected empties.
  void SetAvailable(const QStringList& names);
  // Rows of Available, in Selected's order.
  const std::vector<int>& Selected() const { return selected_; }
  QListWidget* AvailableList() const { return availableList_; }
  QListWidget* SelectedList() const { return selectedList_; }

 private:
  void Add(bool all);
  void Remove();
  void Clear();
  void Refresh();
  ListPairRules rules_;
  ListPairListener* listener_;
  std::vector<int> selected_;
  QListWidget *availableList_, *selectedList_;
  QPushButton *add_, *addAll_, *remove_, *clear_;
};

// Told after every change of an image list pair.
class ImageListListener {
 public:
  virtual ~ImageListListener() = default;
  virtual void ListsChanged() = 0;
};

// The open images' pair: "Available" (1441) and "Selected" (1440) with Add>> (1437), Add all>>
// (1445), Remove (1438) and Clear (1439). With the size rule every selected image must have the
// first one's width and height.
class ImageListPair : ListPairListener, public ListPair {
 public:
  ImageListPair(const std::vector<ImageSourceDesc>& sources, bool sizeRule, ImageListListener* listener,
                QWidget* parent);
  const std::vector<ImageListEntry>& Selected() const { return chosen_; }
  // Indices of the selected rows' descriptors, in Selected order.
  std::vector<int> SelectedSources() const;

 private:
  void SelectedChanged(Change change) override;
  const PackedDib* RowImage(int row) const override { return offered_[size_t(row)].Current(); }
  std::vector<ImageListEntry> offered_, chosen_;
  ImageListListener* owner_;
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
