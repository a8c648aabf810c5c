// Message boxes. Logic never opens a box itself: it asks the current Prompter, which shows a
// QMessageBox in the program and answers from a script in tests.
#pragma once

#include <QString>

#include <deque>
#include <vector>

class QWidget;

namespace ui {

enum class Icon { None, Information, Warning, Error, Question };
// YesNoDefaultNo: Yes and No with No as the default button (Enter answers No).
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, YesNoDefaultNo };
enum Answer : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual int Ask(QWidget* parent, const QString& text, Icon icon, Buttons buttons) = 0;
};

// The prompter in force (the message-box one unless replaced).
Prompter& CurrentPrompter();
// Replaces the prompter; null restores the message-box one. The caller keeps ownership.
void SetPrompter(Prompter* prompter);

// Shows a box through the current prompter.
int MessageBox(const QString& text, Icon icon = Icon::None, Buttons buttons = Buttons::Ok, QWidget* parent = nullptr);

// Test prompter: records every box and answers with the scripted answers in order, then with
// the default answer of the buttons (OK or Yes).
class ScriptedPrompter : public Prompter {
 public:
  struct Box {
    QString text;
    Icon icon;
    Buttons buttons;
  };
  int Ask(QWidget* parent, const QString& text, Icon icon, Buttons buttons) override;

  std::deque<int> answers;
  std::vector<Box> shown;
};

// Installs a prompter for the life of the object.
class ScopedPrompter {
 public:
  explicit ScopedPrompter(Prompter& p) { SetPrompter(&p); }
  ~ScopedPrompter() { SetPrompter(nullptr); }
  ScopedPrompter(const ScopedPrompter&) = delete;
  ScopedPrompter& operator=(const ScopedPrompter&) = delete;
};

}  // namespace ui
