#include "gallery/page_producer.h"

#include <algorithm>

#include <sys/stat.h>

#include "gallery/template_reader.h"
#include "runtime/errors.h"
#include "runtime/file_io.h"

namespace gallery {

std::string TPageProducer::Content() {
  const auto handler = [this](TTag kind, const std::string& name, const Lines& params,
                              std::string& replace_text) {
    if (OnHTMLTag) OnHTMLTag(*this, kind, name, params, replace_text);
  };
  if (SiteCache* cache = SiteCache::Get()) {
    // The whole text, then read through the same buffer rule from memory:
    // the same bytes make the same page.
    FileState state;
    const auto text = cache->Text(
        HTMLFile,
        [this] {
          std::string whole, reason;
          if (!ReadWholeFile(HTMLFile, &whole, &reason)) throw FileOpenError(HTMLFile, reason);
          return whole;
        },
        &state);
    if (Sources != nullptr) Sources->Add(HTMLFile, state);
    StringByteSource source(*text);
    TemplateReader reader(source);
    return ExpandTemplate(reader, handler, text->size());
  }
  if (Sources != nullptr) Sources->Note(HTMLFile);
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
  return ExpandTemplate(reader, handler, size);
}

}  // namespace gallery
