// The one place where outside text is made safe for the page. Every byte
// that comes from the request or from file names on disk and enters HTML
// goes through one of these helpers.
#ifndef GALLERY_RUNTIME_ESCAPING_H_
#define GALLERY_RUNTIME_ESCAPING_H_

#include <string>
#include <string_view>

namespace gallery {

// For HTML text and quoted attribute values: "&", "<", ">" and the double
// quote become "&amp;", "&lt;", "&gt;" and "&quot;". Every other byte,
// bytes above 127 included, passes unchanged.
std::string HtmlEscape(std::string_view text);

// Appends HtmlEscape(text) to `out` without a temporary.
void AppendHtmlEscaped(std::string& out, std::string_view text);

}  // namespace gallery

#endif  // GALLERY_RUNTIME_ESCAPING_H_
