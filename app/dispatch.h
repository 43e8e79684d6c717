// Choosing the action that answers a request.
#ifndef GALLERY_APP_DISPATCH_H_
#define GALLERY_APP_DISPATCH_H_

#include <string_view>

#include "app/cgi_response.h"
#include "runtime/web_module.h"

namespace gallery {

// Whole-string match of PATH_INFO against an action's path: the letters
// a-z and A-Z match regardless of case, every other byte only itself.
// Nothing is decoded or trimmed first.
// With `prefix`, the pattern need only match the start of PATH_INFO.
bool PathMatches(std::string_view path_info, std::string_view pattern,
                 bool prefix = false);

// The action that answers: the first enabled action, in table order, whose
// method fits and whose path matches; failing that, the default action
// (whatever its path, method and state). Null only for a module without a
// default action.
const TWebActionItem* ChooseAction(const TWebModule& module,
                                   const TWebRequest& request);

// Lets the chosen action's producer make the page and puts it in the
// response, with status 404 "Not Found" when the module says the page
// found nothing (TWebModule::FoundNothing). Returns whether the request
// was handled. Producer failures propagate to the caller.
bool Dispatch(TWebModule& module, const TWebRequest& request,
              TCGIResponse& response);

}  // namespace gallery

#endif  // GALLERY_APP_DISPATCH_H_
