/*
 * Keeps the recent files in order, latest first, stores them in the profile as File1 to File8 and
 * shows them in a menu. Load fills the list, Add puts a path at the front and Save writes the list
 * back. Load and Add leave the trimming to SetMaxSize when the maximum is below kRoom. The free
 * functions work on one shared list, which may be null.
 */
#include "app/shell/RecentFiles.h"

#include <QAction>
#include <QDir>
#include <QMenu>

#include <algorithm>

#include "app/core/Profile.h"
#include "app/shell/ImageFiles.h"
#include "app/view/ViewEnv.h"

namespace {

CRecentFileListEx* g_recent = nullptr;

}  // namespace

CRecentFileListEx::CRecentFileListEx(Profile* profile, int maxSize) : profile_(profile), max_(maxSize) {}

void CRecentFileListEx::Load() {
  entries_.clear();
  if (!profile_) return;
  for (int i = 1; i <= kRoom; ++i) {
    const QString p = profile_->GetString("Recent File List", QString("File%1").arg(i).toUtf8().constData(), QString());
    if (!p.isEmpty()) entries_ << p;
  }
  if (max_ < kRoom) SetMaxSize(max_);
}

void CRecentFileListEx::Save() const {
  if (!profile_) return;
  for (int i = 0; i < kRoom; ++i)
    profile_->WriteString("Recent File List", QString("File%1").arg(i + 1).toUtf8().constData(), entries_.value(i));
}

void CRecentFileListEx::SetMaxSize(int n) {
  // A maximum of kRoom or more trims nothing here, since Add itself caps the list at kRoom.
  // Deleting the section also drops the kept entries from the profile; Save writes them back. With
  // n = 3 and five entries, the last two are blanked and then removed.
  if (n < kRoom) {
    if (profile_) profile_->DeleteSection("Recent File List");
    for (int i = std::max(n, 0); i < kRoom; ++i) {
      if (i < entries_.size()) entries_[i].clear();
      if (profile_) profile_->WriteString("Recent File List", QString("File%1").arg(i + 1).toUtf8().constData(), QString());
    }
    while (!entries_.isEmpty() && entries_.back().isEmpty()) entries_.removeLast();
  }
  max_ = n;
}

void CRecentFileListEx::Add(const QString& path) {
  if (max_ <= 0 || path.isEmpty()) return;
  // The i-- repeats the same index, because a removal moves the next entry into it.
  for (qsizetype i = 0; i < entries_.size(); ++i)
    if (SameFilePath(entries_[i], path)) entries_.removeAt(i--);
  entries_.prepend(path);
  while (entries_.size() > kRoom) entries_.removeLast();
  if (max_ < kRoom) SetMaxSize(max_);
}

QStringList CRecentFileListEx::MenuTexts(const QString& currentDir) const {
  QStringList out;
  const QDir dir(currentDir);
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    QString shown = entries_[i];
    if (!currentDir.isEmpty() && shown.startsWith(dir.absolutePath() + '/')) shown = dir.relativeFilePath(shown);
    if (shown.size() > 30) shown = "..." + shown.right(27);
    // Doubling comes after the cut to 30 characters, so the cut cannot split a pair and turn a
    // literal & into a mnemonic.
    shown.replace("&", "&&");
    const int n = int(i) + 1;
    const QString prefix = n < 10 ? QString("&%1 ").arg(n) : n == 10 ? QString("1&0 ") : QString("%1 ").arg(n);
    out << prefix + shown;
  }
  return out;
}

CRecentFileListEx* RecentFiles() { return g_recent; }
void SetRecentFiles(CRecentFileListEx* list) { g_recent = list; }

void SetMaxRecentFiles(int n) {
  if (Env().profile) Env().profile->WriteInt("Settings", "MaxRecentFiles", n);
  // A maximum below kRoom makes SetMaxSize delete the profile section, so an unchanged value skips
  // the call.
  if (g_recent && n != g_recent->GetMaxSize()) g_recent->SetMaxSize(n);
}

int GetMaxRecentFiles() { return g_recent ? g_recent->GetMaxSize() : 0; }

void FillRecentFileMenu(QMenu* menu) {
  const QList<QAction*> items = menu->actions();
  if (items.isEmpty() || items.front()->data().toUInt() != kRecentFileCommand) return;
  // The placeholder keeps the caption it had before the list first showed there.
  QAction* first = items.front();
  if (!first->property("placeholderText").isValid()) first->setProperty("placeholderText", first->text());
  // The first action stays, as its data identifies the popup on the next call; the others are
  // rebuilt.
  for (qsizetype i = 1; i < items.size(); ++i) delete items[i];
  const QStringList texts = g_recent ? g_recent->MenuTexts(QDir::currentPath()) : QStringList();
  if (texts.isEmpty()) {
    first->setText(first->property("placeholderText").toString());
    first->setEnabled(false);
    return;
  }
  first->setText(texts.front());
  first->setEnabled(true);
  for (qsizetype i = 1; i < texts.size(); ++i) {
    QAction* a = menu->addAction(texts[i]);
    a->setData(kRecentFileCommand + uint32_t(i));
    a->setObjectName(QString("cmd_%1").arg(kRecentFileCommand + uint32_t(i)));
  }
}
