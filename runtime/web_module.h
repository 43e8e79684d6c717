// The shape of a web module as the request cycle sees it: an ordered action
// table whose entries name a page producer, and the request being answered.
#ifndef GALLERY_RUNTIME_WEB_MODULE_H_
#define GALLERY_RUNTIME_WEB_MODULE_H_

#include <string>
#include <vector>

#include "runtime/web_request.h"

namespace gallery {

// Something that makes a page: asked once per request for its text; throws
// when the page cannot be made.
class ContentProducer {
 public:
  virtual ~ContentProducer() = default;
  virtual std::string Content() = 0;
};

struct TWebActionItem {
  std::string Name;
  std::string PathInfo;  // matched against the whole PATH_INFO, or its start
  bool Default = false;  // answers when no action's path matches
  bool Enabled = true;
  MethodType Method = MethodType::mtAny;
  ContentProducer* Producer = nullptr;  // owned by the module
  bool PathPrefix = false;  // PathInfo need only start PATH_INFO
};

class TWebModule {
 public:
  TWebModule() = default;
  virtual ~TWebModule() = default;
  // Actions point into the module, so a module never moves.
  TWebModule(const TWebModule&) = delete;
  TWebModule& operator=(const TWebModule&) = delete;

  const std::vector<TWebActionItem>& Actions() const { return actions_; }

  // Asked once `action`'s producer has made the page for the attached
  // request: true when that page is about something that is not there (a
  // name no picture or album has), which then goes out as "404 Not
  // Found". A module that does not say so answers every page with 200.
  virtual bool FoundNothing(const TWebActionItem& /*action*/) { return false; }

  // The request being answered; null until the cycle attaches one (so
  // never available while the module is being created).
  TWebRequest* Request() const { return request_; }
  void AttachRequest(TWebRequest* request) { request_ = request; }

 protected:
  std::vector<TWebActionItem> actions_;

 private:
  TWebRequest* request_ = nullptr;
};

}  // namespace gallery

#endif  // GALLERY_RUNTIME_WEB_MODULE_H_
