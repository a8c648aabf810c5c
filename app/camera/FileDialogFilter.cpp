#include "app/camera/FileDialogFilter.h"

#include "platform/lokyra/Lokyra.h"

#include <QFileDialog>
#include <QStringList>

QString BuildFileDialogFilter(const QString& types) {
  // Asked anew every time: a language change shows at the next dialog.
  return types + QLatin1Char('|') + LoText("ids_allfiles") + QStringLiteral("|*.*||");
}

QString BuildPresetFileFilter(const QString& extension) {
  return QStringLiteral("Preset Files|*") + extension + QLatin1Char('|') + LoText("ids_allfiles") + QStringLiteral("|*.*||");
}

QString QtNameFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty() && parts[i + 1].isEmpty()) break;
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    out << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return out.join(QStringLiteral(";;"));
}

QString AskFilePath(QWidget* parent, bool save, const QString& filter, const QString& defaultExtension) {
  QFileDialog d(parent, QString(), QString(), QtNameFilter(filter));
  d.setObjectName(QStringLiteral("FileDialog"));
  d.setOption(QFileDialog::DontUseNativeDialog);
  d.setOption(QFileDialog::ReadOnly, false);
  if (save) {
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setDefaultSuffix(defaultExtension.mid(1));
  } else {
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setFileMode(QFileDialog::ExistingFile);
  }
  return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().front() : QString();
}
