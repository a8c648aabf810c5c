// Giving a view its input back after a modal dialog.
#pragma once

#include <QPointer>

class CScopeView;

// Clears the view's input flag for the life of the guard and sets it again however the scope
// ends (a view that went away meanwhile is left alone).
class ResumeViewInput {
 public:
  explicit ResumeViewInput(CScopeView* view);
  ~ResumeViewInput();
  ResumeViewInput(const ResumeViewInput&) = delete;
  ResumeViewInput& operator=(const ResumeViewInput&) = delete;

 private:
  QPointer<CScopeView> view_;
};
