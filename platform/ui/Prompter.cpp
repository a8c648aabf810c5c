/*
 * Puts a question to the user or to a prepared script and returns an Answer number. MessageBox
 * passes each call to the prompter that CurrentPrompter picks at that moment, so replacing one
 * global pointer redirects its callers. BoxPrompter maps the icon and buttons onto a QMessageBox
 * and waits for the click, while ScriptedPrompter records the question and returns at once.
 */
#include "platform/ui/Prompter.h"

#include <QApplication>
#include <QMessageBox>

namespace ui {
namespace {

class BoxPrompter : public Prompter {
 public:
  int Ask(QWidget* parent, const QString& text, Icon icon, Buttons buttons) override {
    QMessageBox box(parent ? parent : QApplication::activeWindow());
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setText(text);
    switch (icon) {
      case Icon::Information: box.setIcon(QMessageBox::Information); break;
      case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
      case Icon::Error: box.setIcon(QMessageBox::Critical); break;
      case Icon::Question: box.setIcon(QMessageBox::Question); break;
      case Icon::None: break;
    }
    switch (buttons) {
      case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
      case Buttons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
      case Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
      case Buttons::YesNoDefaultNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        break;
      case Buttons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // exec runs a nested event loop, so other queued events are still delivered while the caller
    // waits here.
    switch (box.exec()) {
      case QMessageBox::Ok: return IDOK;
      case QMessageBox::Yes: return IDYES;
      case QMessageBox::No: return IDNO;
      default: return IDCANCEL;
    }
  }
};

BoxPrompter g_boxPrompter;
Prompter* g_prompter = nullptr;

}  // namespace

Prompter& CurrentPrompter() { return g_prompter ? *g_prompter : g_boxPrompter; }
void SetPrompter(Prompter* p) { g_prompter = p; }

int MessageBox(const QString& text, Icon icon, Buttons buttons, QWidget* parent) {
  return CurrentPrompter().Ask(parent, text, icon, buttons);
}

int ScriptedPrompter::Ask(QWidget*, const QString& text, Icon icon, Buttons buttons) {
  shown.push_back({text, icon, buttons});
  // A scripted answer is returned as it is, even if the buttons do not offer it. With the script
  // used up, YesNoDefaultNo gives 7, YesNo gives 6 and OkCancel gives 1.
  if (!answers.empty()) {
    int a = answers.front();
    answers.pop_front();
    return a;
  }
  if (buttons == Buttons::YesNoDefaultNo) return IDNO;
  return (buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel) ? IDYES : IDOK;
}

}  // namespace ui
