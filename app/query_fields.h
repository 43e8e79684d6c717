// QUERY_STRING as a list of decoded name=value fields.
#ifndef GALLERY_APP_QUERY_FIELDS_H_
#define GALLERY_APP_QUERY_FIELDS_H_

#include <string_view>
#include <vector>

#include "runtime/text_rules.h"

namespace gallery {

// Cuts the query string into raw fields. A field ends at "&", CR, LF or the
// end; CR and LF at the start of a field are skipped and empty fields
// dropped. A double quote opens a stretch up to the next double quote (or
// the end) inside which "&", CR and LF do not end the field. A field that
// begins with the quote loses both quotes and ends at the closing one;
// otherwise both quotes stay, the closing quote ends the field and the byte
// after it is consumed as the separator.
std::vector<std::string_view> CutQueryFields(std::string_view query);

// Decodes every raw field (DecodeUrlField) and appends it to `fields` in
// order. On a decoding failure the fields before the bad one stay appended
// and the failure is thrown; the bad field and those after it are lost.
void BuildQueryFields(std::string_view query, Lines* fields);

}  // namespace gallery

#endif  // GALLERY_APP_QUERY_FIELDS_H_
