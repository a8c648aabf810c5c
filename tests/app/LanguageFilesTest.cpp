// Every text key the program asks for has a text in every language file it ships, so that no
// message box or menu entry comes up empty.
#include "TestPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Keys written as literals in the sources (comment lines aside). A literal that is only the start of a key ("ids_ps" +
// a map name) is followed by '+' and is left out: the whole key is formed at run time.
QSet<QString> KeysUsedBySources() {
  static const QRegularExpression literal(R"re("(ids_[A-Za-z0-9_]+)"(\s*\))?(\s*\+)?)re");
  QSet<QString> keys;
  for (const char* sub : {"app", "sdk", "platform"}) {
    QDirIterator it(QString(NEMBRA_SOURCE_DIR) + "/" + sub, {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      if (!f.open(QIODevice::ReadOnly)) continue;
      for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.trimmed().startsWith("//")) continue;
        for (auto m = literal.globalMatch(line); m.hasNext();) {
          const auto hit = m.next();
          if (hit.captured(3).isEmpty()) keys.insert(hit.captured(1));
        }
      }
    }
  }
  return keys;
}

QSet<QString> KeysOfLanguageFile(const QString& path) {
  QSet<QString> keys;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return keys;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    const qsizetype eq = line.indexOf('=');
    if (line.startsWith('#') || eq <= 0 || eq + 1 >= line.size()) continue;  // empty texts do not count
    keys.insert(line.left(eq));
  }
  return keys;
}

TEST(LanguageFiles, EveryKeyTheProgramUsesHasATextInEveryShippedLanguage) {
  const QSet<QString> used = KeysUsedBySources();
  ASSERT_GT(used.size(), 100);  // the scan found the sources
  const QDir dir(QString(NEMBRA_SOURCE_DIR) + "/res/lokyra");
  const QStringList files = dir.entryList({"*.txt"}, QDir::Files);
  ASSERT_FALSE(files.isEmpty());
  for (const QString& name : files) {
    const QSet<QString> have = KeysOfLanguageFile(dir.filePath(name));
    QStringList missing;
    for (const QString& key : used)
      if (!have.contains(key)) missing << key;
    missing.sort();
    EXPECT_TRUE(missing.isEmpty()) << name.toStdString() << " lacks " << missing.join(", ").toStdString();
  }
}

}  // namespace
