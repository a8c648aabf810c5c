/*
 * Copies the shipped template files into the report folder, lists the templates a folder holds and
 * settles which file name a report uses. Installing passes each directory entry's name through the
 * decoder and skips a file whose name is rejected, so the others are still copied. Decoded names
 * and a stored choice are held to the same plain-name check before use, which keeps a joined path
 * inside its folder. The only state is the shipped folder, so a caller that wants its own must set
 * it before asking for it.
 */
#include "app/report/ReportTemplates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/core/UserDataPath.h"

namespace report {

namespace {

int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  return -1;
}

// A name that stays in the folder it is joined to.
bool PlainFileName(const QString& name) {
  // "." and ".." hold no forbidden character, yet joined to a folder they mean the folder itself
  // or its parent.
  if (name.isEmpty() || name == "." || name == "..") return false;
  for (QChar c : name)
    if (c.unicode() < 0x20 || c == '/' || c == '\\' || QString("<>:\"|?*").contains(c)) return false;
  return true;
}

}  // namespace

bool ReportFolder(std::filesystem::path& folder) { return GetUserDataPath(folder, nullptr); }

namespace {
QString& ShippedFolderValue() {
  static QString folder;
  return folder;
}
}  // namespace

void SetShippedTemplateFolder(const QString& folder) { ShippedFolderValue() = folder; }

QString ShippedTemplateFolder() {
  if (!ShippedFolderValue().isEmpty()) return ShippedFolderValue();
  const QString exe = QCoreApplication::applicationFilePath();
  if (exe.isEmpty()) return {};
  QDir dir = QFileInfo(exe).absoluteDir();
  // A program at /opt/app/bin/prog gives /opt/app/mso.
  dir.cdUp();
  return dir.filePath("mso");
}

QStringList ListTemplateNames(const QString& folder) {
  QStringList names;
  if (folder.isEmpty()) return names;
  const QDir dir(folder);
  for (const char* pattern : {"*.docx", "*.xlsx"})
    for (const QFileInfo& f : dir.entryInfoList({pattern}, QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted))
      names.append(f.fileName());
  return names;
}

QStringList ListTemplatePaths(const QString& folder) {
  QStringList paths;
  for (const QString& n : ListTemplateNames(folder)) paths.append(QDir(folder).filePath(n));
  return paths;
}

bool IsWorkbookTemplate(const QString& name) { return name.endsWith(".xlsx", Qt::CaseInsensitive); }

std::optional<QString> DecodeShippedName(const QString& fileName) {
  if (!fileName.startsWith('@')) return PlainFileName(fileName) ? std::optional<QString>(fileName) : std::nullopt;
  const qsizetype dot = fileName.lastIndexOf('.');
  // Index 0 is the "@", so a dot is needed after it: the digits lie between the two.
  if (dot < 1) return std::nullopt;
  const QString hex = fileName.mid(1, dot - 1);
  if (hex.size() % 2) return std::nullopt;
  QByteArray bytes;
  for (qsizetype i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.append(char(hi << 4 | lo));
  }
  QString name;
  for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
    // The low byte comes first: "4100" gives the bytes 0x41 and 0x00, which make U+0041, "A". A
    // zero unit ends the name, and whatever follows it is ignored.
    const char16_t u = char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
    if (u == 0) break;
    name.append(QChar(u));
  }
  if (name.isEmpty() || !PlainFileName(name)) return std::nullopt;
  // The shipped extension unless the name has one of its own.
  if (!name.contains('.')) name += fileName.mid(dot);
  return name;
}

void InstallReportTemplates(const QString& pattern, const QString& shippedFolder, const QString& reportFolder) {
  if (shippedFolder.isEmpty() || reportFolder.isEmpty()) return;
  QDir().mkpath(reportFolder);
  const QDir shipped(shippedFolder);
  for (const QFileInfo& f : shipped.entryInfoList({pattern}, QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted)) {
    const std::optional<QString> target = DecodeShippedName(f.fileName());
    if (!target) continue;
    const QString to = QDir(reportFolder).filePath(*target);
    // QFile::copy refuses to overwrite, so an older file of that name has to go first.
    QFile::remove(to);
    QFile::copy(f.filePath(), to);
  }
}

void InstallDefaultReportTemplates(const QString& shippedFolder, const QString& reportFolder) {
  InstallReportTemplates("*.docx", shippedFolder, reportFolder);
  InstallReportTemplates("*.xlsx", shippedFolder, reportFolder);
}

QString ChosenTemplateName(const std::optional<QString>& stored, const QString& product) {
  QString name = stored && !stored->isEmpty() ? *stored : product;
  if (!PlainFileName(name)) name = product;
  // "Site" and "Site." both become "Site.docx", and "plan.v2" becomes "plan.v2.docx", since only
  // the two known endings count as an extension.
  if (!name.endsWith(".docx", Qt::CaseInsensitive) && !name.endsWith(".xlsx", Qt::CaseInsensitive))
    name += name.endsWith('.') ? "docx" : ".docx";
  return name;
}

}  // namespace report
