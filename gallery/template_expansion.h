// Template expansion: copies a template, replacing every tag by what the
// tag handler returns for it.
//
// The format, as site owners write it:
//  - A tag opens with "<" and, after any blanks (bytes 1 to 32), "#". After
//    more blanks comes the tag name: a name token (a letter or "_", then
//    letters, digits and "_") or else the single byte that stands there.
//  - The parameter text runs from the name to the first ">" outside a
//    single- or double-quoted run; a tag without one runs to the end. Blanks
//    at both ends of the parameter text are removed.
//  - The parameter text splits into items at spaces, CR and LF (a
//    double-quoted run stays in one item); each item is URL-decoded like a
//    query field, so a bad "%" fails the page, and loses its double quotes.
//  - A "<" that opens no tag is copied, the blanks after it dropped, and the
//    next byte copied as text whatever it is ("a < b" gives "a <b", and
//    "<<#x>" stays as it is).
//  - A NUL byte ends the template. All other bytes are copied unchanged.
#ifndef GALLERY_GALLERY_TEMPLATE_EXPANSION_H_
#define GALLERY_GALLERY_TEMPLATE_EXPANSION_H_

#include <functional>
#include <string>
#include <string_view>

#include "gallery/template_reader.h"
#include "runtime/text_rules.h"

namespace gallery {

// The kind of a tag, from its name (ASCII case ignored); custom for every
// name but these six.
enum class TTag { tgCustom, tgLink, tgImage, tgTable, tgImageMap, tgObject, tgEmbed };

TTag TagKindOf(std::string_view name);

// Called once per tag, in template order: the kind, the name as written,
// the decoded parameter items, and the replacement (starts empty; what the
// handler leaves there takes the tag's place).
using TagCallback = std::function<void(TTag kind, const std::string& name,
                                       const Lines& params,
                                       std::string& replace_text)>;

// Expands the whole template. Throws what the reader (line too long), the
// parameter decoding or the callback throws; nothing of the expansion is
// returned then. `template_size`, the template's size in bytes when known,
// only sizes the page's buffer: with it the page of the usual template (one
// large tag among some text) is built in a single allocation, rather than
// regrowing by copies of a large replacement.
std::string ExpandTemplate(TemplateReader& reader, const TagCallback& on_tag,
                           size_t template_size = 0);

// Splits parameter text into items and decodes each (see above).
Lines ParseTagParams(std::string_view param_text);

}  // namespace gallery

#endif  // GALLERY_GALLERY_TEMPLATE_EXPANSION_H_
