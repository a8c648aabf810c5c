/*
 * Maps page class names to their makers; registering a name again replaces its maker.
 */
#include "app/widgets/PreferencesPages.h"

#include <map>
#include <string>
#include <utility>

namespace {

std::map<std::string, PreferencesPageFactory>& PageFactories() {
  // Built on the first call, so registering during static initialisation works whatever order the
  // modules start in.
  static std::map<std::string, PreferencesPageFactory> map;
  return map;
}

}  // namespace

void RegisterPreferencesPage(const char* className, PreferencesPageFactory factory) {
  PageFactories()[className] = std::move(factory);
}

CPropertyPage* MakeRegisteredPreferencesPage(const char* className, const PreferencesPageArgs& args, QWidget* parent) {
  auto& factories = PageFactories();
  auto it = factories.find(className);
  return it != factories.end() && it->second ? it->second(args, parent) : nullptr;
}
