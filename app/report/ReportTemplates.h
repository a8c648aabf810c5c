// Report templates: the .docx and .xlsx files of the per-user data folder, the shipped ones
// copied there, and which one a report uses.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>

namespace report {

// The per-user data folder (created); false when it is unknown.
bool ReportFolder(std::filesystem::path& folder);
// The shipped templates: "mso" in the parent of the program's folder. The program sets it
// once at start from the folder it runs from; unset, the running executable's is used.
QString ShippedTemplateFolder();
void SetShippedTemplateFolder(const QString& folder);

// File names of the templates in a folder: "*.docx", then "*.xlsx"; regular files only, hidden
// ones (a leading ".") left out.
QStringList ListTemplateNames(const QString& folder);
// The same as full paths.
QStringList ListTemplatePaths(const QString& folder);
bool IsWorkbookTemplate(const QString& name);

// The target name a shipped "@hex" file carries (UTF-16LE bytes in hexadecimal, the shipped
// extension added unless the name has one); none when it cannot be read or is not a plain file
// name.
std::optional<QString> DecodeShippedName(const QString& fileName);
// Copies the shipped templates matching the pattern ("*.docx") into the report folder,
// replacing files of the same name. Failures are not reported.
void InstallReportTemplates(const QString& pattern, const QString& shippedFolder, const QString& reportFolder);
void InstallDefaultReportTemplates(const QString& shippedFolder, const QString& reportFolder);

// The template file name a report uses for a stored choice ("Settings"\"Report"): the product
// name when there is none or it is empty, ".docx" added when it names neither kind.
QString ChosenTemplateName(const std::optional<QString>& stored, const QString& product);

}  // namespace report
