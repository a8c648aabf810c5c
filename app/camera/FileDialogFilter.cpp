/*
 * Runs one modal Qt file dialog for opening or saving and returns the chosen path, or a null
 * string when the user cancels.
 */
#include "app/camera/FileDialogFilter.h"

#include <QFileDialog>

QString AskFilePath(QWidget* parent, bool save, const QString& filter, const QString& defaultExtension) {
  QFileDialog d(parent);
  d.setNameFilters(FilterToNameFilters(filter));
  d.setObjectName(QStringLiteral("FileDialog"));
  d.setOption(QFileDialog::DontUseNativeDialog);
  d.setOption(QFileDialog::ReadOnly, false);
  if (save) {
    d.setAcceptMode(QFileDialog::AcceptSave);
    // Drops the first character, so the extension must come with its dot: ".png" becomes "png".
    d.setDefaultSuffix(defaultExtension.mid(1));
  } else {
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setFileMode(QFileDialog::ExistingFile);
  }
  return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().front() : QString();
}
