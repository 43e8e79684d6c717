#include "gallery/page_producer.h"

#include "gallery/template_reader.h"
#include "runtime/errors.h"
#include "runtime/file_io.h"

namespace gallery {

std::string TPageProducer::Content() {
  // Linux has no mandatory share modes: the template is opened read-only
  // and read once, from start to end, within this call.
  FileDescriptor file = OpenRegularFile(HTMLFile);
  if (!file.valid()) throw FileOpenError(HTMLFile);
  FdByteSource source(file.get());
  TemplateReader reader(source);
  return ExpandTemplate(reader, [this](TTag kind, const std::string& name,
                                       const Lines& params,
                                       std::string& replace_text) {
    if (OnHTMLTag) OnHTMLTag(*this, kind, name, params, replace_text);
  });
}

}  // namespace gallery
