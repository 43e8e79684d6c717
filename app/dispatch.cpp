/*
 * Picks one action from the module's table and lets its producer fill the response. Dispatch gets
 * the action from ChooseAction, which walks the table in order and tests paths with PathMatches;
 * the page is made before the module is asked whether it found nothing.
 */
#include "app/dispatch.h"

#include "runtime/text_rules.h"

namespace gallery {

bool PathMatches(std::string_view path_info, std::string_view pattern,
                 bool prefix) {
  return prefix ? StartsWithIgnoringCase(path_info, pattern)
                : SameTextIgnoringCase(path_info, pattern);
}

const TWebActionItem* ChooseAction(const TWebModule& module,
                                   const TWebRequest& request) {
  const std::string path_info = request.PathInfo();
  const MethodType method = request.Method();
  const TWebActionItem* default_action = nullptr;
  for (const TWebActionItem& action : module.Actions()) {
    // Noted before the enabled, method and path tests, so even a disabled default can answer, but
    // a match later in the table still wins over it.
    if (action.Default && default_action == nullptr) default_action = &action;
    bool method_fits =
        action.Method == MethodType::mtAny || action.Method == method;
    if (action.Enabled && method_fits &&
        PathMatches(path_info, action.PathInfo, action.PathPrefix)) {
      return &action;
    }
  }
  return default_action;
}

bool Dispatch(TWebModule& module, const TWebRequest& request,
              TCGIResponse& response) {
  if (response.Sent()) return true;
  const TWebActionItem* action = ChooseAction(module, request);
  if (action == nullptr) return false;
  // An action without a producer still counts as handled and leaves the response as it was.
  if (action->Producer != nullptr) {
    response.SetContent(action->Producer->Content());
    if (module.FoundNothing(*action)) response.SetStatus(404, "Not Found");
  }
  return true;
}

}  // namespace gallery
