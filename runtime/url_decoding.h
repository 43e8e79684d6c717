// Decoding of URL-encoded fields, shared by the query string and the
// parameter items of template tags (which are decoded the same way).
#ifndef GALLERY_RUNTIME_URL_DECODING_H_
#define GALLERY_RUNTIME_URL_DECODING_H_

#include <string>
#include <string_view>

namespace gallery {

// Decodes one whole field: "+" becomes a space, "%%" one "%", and "%"
// followed by two hexadecimal digits (either case) the byte they give; all
// other bytes pass unchanged.
//
// Throws, with the position of the offending "%" counted from 1:
//  - EWebBrokerException "Error decoding URL style (%XX) encoded string at
//    position N" when fewer than two bytes follow the "%";
//  - EConvertError "Invalid URL encoded character (%ab) at position N" when
//    the two bytes are not both hexadecimal digits.
std::string DecodeUrlField(std::string_view field);

}  // namespace gallery

#endif  // GALLERY_RUNTIME_URL_DECODING_H_
