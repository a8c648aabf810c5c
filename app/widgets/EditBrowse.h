// An edit field with a browse button (folder or file; in save mode a Save dialog after a
// file-name check), a list whose owner supplies a tip per item, and SVG resources as images.
#pragma once

#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QString>
#include <QTreeWidget>

class QToolButton;

class CMFCEditBrowseCtrlEx : public QLineEdit {
 public:
  enum class Mode { File, Folder };
  explicit CMFCEditBrowseCtrlEx(QWidget* parent = nullptr);

  // Set by the owner when the field names a file to be written.
  bool saveMode = false;
  Mode mode = Mode::File;
  QString defaultExtension;  // without the dot
  QString filter;            // "Images (*.png);;All files (*)"

  QToolButton* BrowseButton() const { return button_; }
  // The browse action: an Open dialog (folder or file), or in save mode the Save dialog.
  virtual void OnBrowse();
  // A name that cannot be a file: the "not valid" box; false (no dialog opens).
  virtual bool OnIllegalFileName();
  // After the browse put a new path into the field.
  virtual void OnAfterUpdate() {}

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Take(const QString& path);
  QToolButton* button_;
};

// Gives the control's browse button a 16 x 16 picture scaled to the screen's DPI; the picture.
QPixmap LoadScaledBrowseButtonImage(CMFCEditBrowseCtrlEx* control);

// The tip source of a CListCtrlEx: the whole tip of an item, or "" for none.
class IListCtrlEx {
 public:
  virtual ~IListCtrlEx() = default;
  virtual QString GetTipText(int item) = 0;
};

// A report list whose item tips come from its owner.
class CListCtrlEx : public QTreeWidget {
 public:
  explicit CListCtrlEx(IListCtrlEx* tips, QWidget* parent = nullptr);

 protected:
  bool viewportEvent(QEvent* e) override;

 private:
  IListCtrlEx* tips_;
};

// The SVG resource ":/svg/<id>.svg" rendered into a transparent ARGB image of exactly that
// size; a null image when there is no such resource or it does not parse.
QImage LoadSvgResourceBitmap(int id, int width, int height);
