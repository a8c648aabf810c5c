/*
 * Keeps one process-wide list of views, each listed once, and reports a departing view's document
 * to the compare window service if there is one.
 */
#include "app/view/OpenImageViews.h"

#include <algorithm>

#include "app/core/CompareWindow.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"

std::vector<CScopeView*>& OpenImageViews() {
  static std::vector<CScopeView*> views;
  return views;
}

void RegisterImageView(CScopeView* view) {
  auto& v = OpenImageViews();
  if (std::find(v.begin(), v.end(), view) == v.end()) v.push_back(view);
}

// An unlisted view removes nothing, yet its document is still reported.
void UnregisterImageView(CScopeView* view) {
  auto& v = OpenImageViews();
  v.erase(std::remove(v.begin(), v.end(), view), v.end());
  // Compare windows showing the view blank its pane.
  if (core::CompareWindow* compare = view ? EnvService<core::CompareWindow>() : nullptr)
    compare->SourceClosing(view->Document());
}
