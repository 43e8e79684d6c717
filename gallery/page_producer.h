// A page producer: a template file plus the handler that fills its tags.
#ifndef GALLERY_GALLERY_PAGE_PRODUCER_H_
#define GALLERY_GALLERY_PAGE_PRODUCER_H_

#include <functional>
#include <string>

#include "gallery/site_reader.h"
#include "gallery/template_expansion.h"
#include "runtime/text_rules.h"
#include "runtime/web_module.h"

namespace gallery {

class TPageProducer;

// Sender, kind, name as written, parameter items, replacement text.
using THTMLTagEvent =
    std::function<void(TPageProducer& Sender, TTag Tag,
                       const std::string& TagString, const Lines& TagParams,
                       std::string& ReplaceText)>;

class TPageProducer : public ContentProducer {
 public:
  // The template, read through Reader on every Content() call.
  std::string HTMLFile;
  THTMLTagEvent OnHTMLTag;
  // How the template is read; when null, afresh with nothing recorded.
  SiteReader* Reader = nullptr;

  // Opens HTMLFile, expands it, closes it. Throws EFOpenError "Cannot open
  // file <HTMLFile>" when it cannot be opened, and whatever the expansion
  // throws. A tag without a handler vanishes.
  std::string Content() override;
};

}  // namespace gallery

#endif  // GALLERY_GALLERY_PAGE_PRODUCER_H_
