#include "gallery/page_producer.h"

#include "gallery/template_reader.h"
#include "runtime/errors.h"
#include "runtime/file_io.h"

namespace gallery {

std::string TPageProducer::Content() {
  const auto handler = [this](TTag kind, const std::string& name, const Lines& params,
                              std::string& replace_text) {
    if (OnHTMLTag) OnHTMLTag(*this, kind, name, params, replace_text);
  };
  DirectReader direct;
  SiteReader& reader = Reader != nullptr ? *Reader : direct;
  // The whole text, then read through the buffer rule from memory: the
  // same bytes make the same page, whether the text was just read or kept.
  const auto text = reader.Text(HTMLFile, [this] {
    std::string whole, reason;
    if (!ReadWholeFile(HTMLFile, &whole, &reason)) throw FileOpenError(HTMLFile, reason);
    return whole;
  });
  StringByteSource source(*text);
  TemplateReader reader_of_text(source);
  return ExpandTemplate(reader_of_text, handler, text->size());
}

}  // namespace gallery
