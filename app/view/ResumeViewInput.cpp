/*
 * Switches a view's input off on construction and on again on destruction.
 */
#include "app/view/ResumeViewInput.h"

#include "app/view/ScopeView.h"

ResumeViewInput::ResumeViewInput(CScopeView* view) : view_(view) {
  if (view_) view_->SetInputEnabled(false);
}

ResumeViewInput::~ResumeViewInput() {
  if (view_) view_->SetInputEnabled(true);
}
