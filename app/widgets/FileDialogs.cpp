/*
 * Turns "caption|pattern|...||" filter strings into Qt name filters and runs the file dialog with
 * them. The two builders make such strings; AskFilePath passes the one it is given through
 * FilterToNameFilters.
 */
#include "app/widgets/FileDialogs.h"

#include <QFileDialog>

#include "platform/lokyra/Lokyra.h"

QString BuildFileDialogFilter(const QString& typeList) {
  return QString("%1|%2|*.*||").arg(typeList, LoText("ids_allfiles"));
}

QString BuildPresetFileFilter(const QString& extension) {
  return QString("Preset Files|*%1|%2|*.*||").arg(extension, LoText("ids_allfiles"));
}

// Splits at the bars, drops the empty tail left by "||" and joins the parts in pairs.
// "Images|*.jpg;*.png||" gives "Images (*.jpg *.png)"; a last caption without a pattern is left
// out.
QStringList FilterToNameFilters(const QString& filter) {
  QStringList parts = filter.split('|');
  while (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    out << QString("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(';', ' '));
  return out;
}

QString AskFilePath(QWidget* parent, bool save, const QString& filter, const QString& defaultExtension) {
  QFileDialog d(parent);
  d.setNameFilters(FilterToNameFilters(filter));
  d.setObjectName(QStringLiteral("FileDialog"));
  d.setOption(QFileDialog::DontUseNativeDialog);
  d.setOption(QFileDialog::ReadOnly, false);
  if (save) {
    d.setAcceptMode(QFileDialog::AcceptSave);
    // Drops the leading dot, ".dfc" to "dfc", so the extension has to come with one.
    d.setDefaultSuffix(defaultExtension.mid(1));
  } else {
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setFileMode(QFileDialog::ExistingFile);
  }
  return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().front() : QString();
}
