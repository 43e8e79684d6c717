/*
 * Expands the template HTMLFile, read through Reader or a DirectReader made for the call, passing
 * its tags to OnHTMLTag.
 */
#include "gallery/page_producer.h"

#include "gallery/template_reader.h"

namespace gallery {

std::string TPageProducer::Content() {
  const auto handler = [this](TTag kind, const std::string& name, const Lines& params,
                              std::string& replace_text) {
    if (OnHTMLTag) OnHTMLTag(*this, kind, name, params, replace_text);
  };
  DirectReader direct;
  SiteReader& reader = Reader != nullptr ? *Reader : direct;
  // The callback refers to the local handler, so it must not be kept after this call.
  return reader.Template(HTMLFile, [&handler](ByteSource& source, size_t size_hint) {
    TemplateReader template_reader(source);
    return ExpandTemplate(template_reader, handler, size_hint);
  });
}

}  // namespace gallery
