/*
 * Provides a line edit with a browse button, a list with tips from its owner, and a loader for SVG
 * pictures. In the edit, a button click runs OnBrowse, which shows a dialog and passes an accepted
 * path to Take; Take alone changes the field and calls OnAfterUpdate. Save mode adds a check of
 * the present name before its dialog opens.
 */
#include "app/widgets/EditBrowse.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QSvgRenderer>
#include <QToolButton>
#include <QToolTip>

#include "app/core/Dpi.h"
#include "app/widgets/NameDlg.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

// The name part of a path, without its folder and its last extension (either slash separates).
QString NamePart(const QString& path) {
  // Without a slash this is -1 and the whole text is the name. "C:\a.b\pic.tar.gz" gives
  // "pic.tar", and ".png" gives an empty name.
  const qsizetype slash = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  QString name = path.mid(slash + 1);
  const qsizetype dot = name.lastIndexOf('.');
  if (dot >= 0) name.truncate(dot);
  return name;
}

}  // namespace

CMFCEditBrowseCtrlEx::CMFCEditBrowseCtrlEx(QWidget* parent) : QLineEdit(parent) {
  button_ = new QToolButton(this);
  button_->setObjectName("browse");
  button_->setCursor(Qt::ArrowCursor);
  button_->setText("...");
  connect(button_, &QToolButton::clicked, this, [this] { OnBrowse(); });
}

void CMFCEditBrowseCtrlEx::resizeEvent(QResizeEvent* e) {
  QLineEdit::resizeEvent(e);
  const int side = height();
  button_->setGeometry(width() - side, 0, side, side);
  // The button is a square as high as the field; the margin keeps the text from running under it.
  setTextMargins(0, 0, side, 0);
}

bool CMFCEditBrowseCtrlEx::OnIllegalFileName() {
  ui::MessageBox(LoText("ids_filenr"), ui::Icon::Information, ui::Buttons::Ok, this);
  return false;
}

void CMFCEditBrowseCtrlEx::Take(const QString& path) {
  // An empty or unchanged path counts as no update, so OnAfterUpdate does not run for it.
  if (path.isEmpty() || path == text()) return;
  setText(path);
  // Must follow setText, which clears the modified flag.
  setModified(true);
  OnAfterUpdate();
}

void CMFCEditBrowseCtrlEx::OnBrowse() {
  QString current = text();
  // Save mode takes precedence: `mode` is not looked at when it is set.
  if (!saveMode) {
    QFileDialog dlg(this);
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    if (mode == Mode::Folder) {
      dlg.setFileMode(QFileDialog::Directory);
      dlg.setOption(QFileDialog::ShowDirsOnly);
      dlg.setDirectory(current);
    } else {
      dlg.setFileMode(QFileDialog::ExistingFile);
      if (!filter.isEmpty()) dlg.setNameFilter(filter);
      dlg.selectFile(current);
    }
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) Take(dlg.selectedFiles().first());
    return;
  }
  // A path with a blank name, such as "C:\out\.png", is dropped as a whole, folder included. Only
  // the local copy is cleared; the field keeps its text.
  if (!current.isEmpty() && TrimWide(NamePart(current)).isEmpty()) current.clear();
  if (!IsValidFileName(current)) {
    OnIllegalFileName();
    setFocus();
    return;
  }
  QFileDialog dlg(this);
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  if (!defaultExtension.isEmpty()) dlg.setDefaultSuffix(defaultExtension);
  if (!filter.isEmpty()) dlg.setNameFilter(filter);
  dlg.selectFile(current);
  if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) Take(dlg.selectedFiles().first());
  if (parentWidget()) parentWidget()->update();
}

QPixmap LoadScaledBrowseButtonImage(CMFCEditBrowseCtrlEx* control) {
  const QSize cell(ScaleDpi(16), ScaleDpi(16));
  QPixmap picture = QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon).pixmap(cell);
  // A style may deliver an icon smaller than asked for, so the picture is forced to the exact
  // size.
  if (picture.size() != cell) picture = picture.scaled(cell, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // The size already includes the screen's scale; a ratio of 1 keeps Qt from applying it again.
  picture.setDevicePixelRatio(1);
  if (control) {
    control->BrowseButton()->setIconSize(cell);
    control->BrowseButton()->setIcon(QIcon(picture));
    // The picture replaces the "..." set in the constructor.
    control->BrowseButton()->setText(QString());
  }
  return picture;
}

CListCtrlEx::CListCtrlEx(IListCtrlEx* tips, QWidget* parent) : QTreeWidget(parent), tips_(tips) {
  setRootIsDecorated(false);
}

bool CListCtrlEx::viewportEvent(QEvent* e) {
  if (e->type() != QEvent::ToolTip) return QTreeWidget::viewportEvent(e);
  auto* help = static_cast<QHelpEvent*>(e);
  const QModelIndex index = indexAt(help->pos());
  // The row serves as the item number, which fits a flat list without child items.
  const QString tip = index.isValid() && tips_ ? tips_->GetTipText(index.row()) : QString();
  if (tip.isEmpty()) {
    QToolTip::hideText();
    e->ignore();
    // Returning true keeps the base class from showing a tip of its own for the item.
    return true;
  }
  // The whole text shows, however long: the tip is renewed when the pointer reaches another item.
  QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index));
  return true;
}

QImage LoadSvgResourceBitmap(int id, int width, int height) {
  QFile file(QString(":/svg/%1.svg").arg(id));
  if (width <= 0 || height <= 0 || !file.open(QIODevice::ReadOnly)) return QImage();
  QSvgRenderer svg(file.readAll());
  if (!svg.isValid()) return QImage();
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it must be cleared before drawing.
  image.fill(Qt::transparent);
  QPainter p(&image);
  // The drawing is stretched to the full rectangle, so a size of other proportions distorts it.
  svg.render(&p, QRectF(0, 0, width, height));
  return image;
}
