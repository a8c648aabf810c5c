/*
 * Keeps the texts of the current language in one process-wide state and writes them into Qt
 * widgets and menu actions. Text tables are parsed into maps by key; the chosen language is laid
 * over a copy of English, so a lookup reads a single map. lokyra_init scans the folder and picks
 * the language, while lookups made before it load English by themselves. The dialog and menu
 * functions fetch through LoText and leave a text as it was when its key is unknown.
 */
#include "platform/lokyra/Lokyra.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <deque>
#include <map>

namespace {

struct Language {
  std::u16string code, name, name2;
  std::filesystem::path file;  // empty: built in
};

// languages[0] is English, and records mirrors languages index by index plus an end record, so
// currentIndex serves both. The records point into the strings of languages, so RebuildRecords
// must follow a change to that list.
struct State {
  std::map<std::string, std::u16string> english;
  std::map<std::string, std::u16string> current;
  std::deque<Language> languages;
  std::vector<LokyraLanguage> records;
  size_t currentIndex = 0;
  bool loaded = false;
};

State& S() {
  static State s;
  return s;
}

std::u16string Unescape(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    QChar c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      QChar n = text[++i];
      if (n == 'n') out += '\n';
      else if (n == 't') out += '\t';
      else out += n;
    } else {
      out += c;
    }
  }
  return out.toStdU16String();
}

// "key=text" lines; "@name=", "@name2=" give the language's names; '#' starts a comment line.
void ParseTable(const QByteArray& bytes, std::map<std::string, std::u16string>& out, Language* lang) {
  const QString all = QString::fromUtf8(bytes);
  for (const QString& raw : all.split('\n')) {
    QString line = raw;
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty() || line.startsWith('#')) continue;
    qsizetype eq = line.indexOf('=');
    // Skips lines without '=' and lines with nothing before it. The first '=' splits, so "a=b=c"
    // gives key "a" and text "b=c".
    if (eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    // The key is trimmed but the text is not, so spaces after '=' belong to the text.
    const std::u16string value = Unescape(line.mid(eq + 1));
    if (key.startsWith('@')) {
      if (lang && key == "@name") lang->name = value;
      if (lang && key == "@name2") lang->name2 = value;
      continue;
    }
    // A key that occurs twice keeps its last text.
    out[key.toStdString()] = value;
  }
}

// A file that can't be opened gives empty bytes, which ParseTable turns into no entries.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  // Text tables are small; a larger file is not a table.
  if (f.size() > 8 * 1024 * 1024) return {};
  return f.readAll();
}

// Runs once; later calls return at the loaded flag, so public functions can call it freely.
void LoadEnglish(State& s) {
  if (s.loaded) return;
  Language en;
  en.code = u"en";
  ParseTable(ReadAll(":/lokyra/en.txt"), s.english, &en);
  if (en.name.empty()) en.name = u"English";
  if (en.name2.empty()) en.name2 = en.name;
  s.languages.push_back(en);
  s.current = s.english;
  s.loaded = true;
}

void RebuildRecords(State& s) {
  s.records.clear();
  for (const Language& l : s.languages)
    s.records.push_back({1, l.code.c_str(), l.name.c_str(), l.name2.c_str()});
  s.records.push_back({0, nullptr, nullptr, nullptr});
}

// Widgets of other kinds keep their text.
void ApplyText(QWidget* w, const QString& text) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
  else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
}

void LocaliseActions(const QList<QAction*>& actions) {
  for (QAction* a : actions) {
    const QByteArray key = a->property("lokyraKey").toByteArray();
    if (!key.isEmpty()) {
      const QString t = LoText(key.constData());
      if (!t.isEmpty()) a->setText(t);
    }
    if (QMenu* sub = a->menu()) LocaliseActions(sub->actions());
  }
}

}  // namespace

void lokyra_init(const std::filesystem::path& folder, const std::string& language) {
  State& s = S();
  LoadEnglish(s);
  // Drops what an earlier call found and keeps English at index 0.
  s.languages.resize(1);
  std::error_code ec;
  if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      if (entry.path().extension() != ".txt") continue;
      const std::string code = entry.path().stem().string();
      if (code.empty() || code == "en") continue;
      Language l;
      l.code = QString::fromStdString(code).toStdU16String();
      l.file = entry.path();
      // The scan keeps just the two names; the texts are read again below for the chosen language.
      std::map<std::string, std::u16string> ignored;
      ParseTable(ReadAll(QString::fromStdString(entry.path().string())), ignored, &l);
      if (l.name.empty()) l.name = l.code;
      if (l.name2.empty()) l.name2 = l.name;
      s.languages.push_back(l);
    }
  }
  RebuildRecords(s);

  std::string wanted = language;
  // A system locale such as "de_DE" is cut to "de" to match a file named de.txt.
  if (wanted.empty() || wanted == "auto") wanted = QLocale::system().name().left(2).toStdString();
  s.currentIndex = 0;
  for (size_t i = 0; i < s.languages.size(); ++i)
    if (QString::fromStdU16String(s.languages[i].code).compare(QString::fromStdString(wanted), Qt::CaseInsensitive) == 0)
      s.currentIndex = i;
  s.current = s.english;
  if (s.currentIndex != 0) {
    std::map<std::string, std::u16string> texts;
    ParseTable(ReadAll(QString::fromStdString(s.languages[s.currentIndex].file.string())), texts, nullptr);
    // Overwrites English key by key, so keys the language lacks keep their English text.
    for (auto& [k, v] : texts) s.current[k] = v;
  }
}

const char16_t* lokyra_string(const char* key) {
  State& s = S();
  LoadEnglish(s);
  if (!key) return u"";
  auto it = s.current.find(key);
  return it == s.current.end() ? u"" : it->second.c_str();
}

void lokyra_dialog(QWidget* dialog, const char* dialogKey) {
  if (!dialog || !dialogKey) return;
  const QString caption = LoText(dialogKey);
  if (!caption.isEmpty()) dialog->setWindowTitle(caption);
  const std::string prefix = std::string(dialogKey) + ".";
  // The search covers nested children too; a control "okButton" in dialog "IDD_X" gets the text of
  // "IDD_X.okButton".
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    if (w->objectName().isEmpty()) continue;
    const QString t = LoText((prefix + w->objectName().toStdString()).c_str());
    if (!t.isEmpty()) ApplyText(w, t);
  }
}

void lokyra_menu(QMenu* menu) {
  if (menu) LocaliseActions(menu->actions());
}

void lokyra_menu(QMenuBar* menu) {
  if (menu) LocaliseActions(menu->actions());
}

const LokyraLanguage* lokyra_list() {
  State& s = S();
  LoadEnglish(s);
  if (s.records.empty()) RebuildRecords(s);
  return s.records.data();
}

const LokyraLanguage* lokyra_current() {
  // lokyra_list comes first because it loads English and fills the records that the index is
  // applied to.
  const LokyraLanguage* list = lokyra_list();
  return &list[S().currentIndex];
}
