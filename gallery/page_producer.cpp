#include "gallery/page_producer.h"

#include <algorithm>

#include <sys/stat.h>

#include "gallery/template_reader.h"
#include "runtime/errors.h"
#include "runtime/file_io.h"

namespace gallery {

std::string TPageProducer::Content() {
  std::string reason;
  FileDescriptor file = OpenRegularFile(HTMLFile, &reason);
  if (!file.valid()) throw FileOpenError(HTMLFile, reason);
  // The size sizes the page's buffer, no more; a template beyond 1 MiB,
  // which no site needs, is not taken at its word.
  constexpr off_t kLargestSizeHint = 1 << 20;
  struct stat info;
  const size_t size = ::fstat(file.get(), &info) == 0 && info.st_size > 0
                          ? static_cast<size_t>(std::min(info.st_size, kLargestSizeHint))
                          : 0;
  FdByteSource source(file.get());
  TemplateReader reader(source);
  return ExpandTemplate(
      reader,
      [this](TTag kind, const std::string& name, const Lines& params,
             std::string& replace_text) {
        if (OnHTMLTag) OnHTMLTag(*this, kind, name, params, replace_text);
      },
      size);
}

}  // namespace gallery
