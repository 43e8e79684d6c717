// The one place where outside text is made safe for the page. Every byte
// that comes from the request or from file names on disk and enters HTML
// goes through one of these helpers.
#ifndef GALLERY_RUNTIME_ESCAPING_H_
#define GALLERY_RUNTIME_ESCAPING_H_

#include <string>
#include <string_view>

namespace gallery {

// Appends `text` for HTML text or a quoted attribute value: "&", "<", ">"
// and the double quote become "&amp;", "&lt;", "&gt;" and "&quot;". Every
// other byte, bytes above 127 included, passes unchanged.
void AppendHtmlEscaped(std::string& out, std::string_view text);

// Appends `text`, a piece of a URL (a host, a script name, a file name),
// for use inside a double-quoted attribute value. "%", "#", "?", the
// backslash, the single quote, the control bytes 0 to 31 and 127, and every
// byte above 127 become "%XX" (two uppercase hexadecimal digits), so that a
// file name cannot end the path early, pass for an escape the web server
// would decode, turn into a "/" in a browser, end a single-quoted attribute
// or be read in another encoding than the file system's; then "&", "<",
// ">" and the double quote are HTML-escaped as in AppendHtmlEscaped. Every
// other byte (spaces included) passes unchanged, so names of ASCII letters,
// digits and ".-_" come out as they are.
void AppendUrlForQuotedAttribute(std::string& out, std::string_view text);

// As AppendUrlForQuotedAttribute, and a space also becomes "%20": for URLs
// that stand in an attribute value without quotes, where a space would end
// the value.
void AppendUrlForUnquotedAttribute(std::string& out, std::string_view text);

// Appends `text`, a URL path or a piece of one (a script name, an album's
// path, a picture's name, PATH_INFO), for a quoted attribute value, as
// bytes the URL standard allows in a path: ASCII letters and digits, "/"
// (which separates the segments) and "!$()*+,-.:;=@_~" pass; "&" becomes
// "&amp;"; every other byte becomes "%XX" (two uppercase hexadecimal
// digits): the blank, the control bytes, every byte above 127, and each of
//   " # % ' < > ? [ \ ] ^ ` { | }
// among them "%", "#" and "?", which would pass for an escape, end the path
// or start the query, and the single quote, which the standard allows but
// which would end an attribute quoted with it. A web server that decodes
// the "%XX" of a path (as all do, for PATH_INFO and for the files they
// serve) gets back exactly `text`, whatever its bytes.
void AppendUrlPathForAttribute(std::string& out, std::string_view text);

// Appends `address`, a whole address already written for a double-quoted
// attribute value (by the helpers above), as one image candidate's
// address in a srcset attribute: the blank and the control bytes (which
// would end the address there) and a comma at its start or end (which
// would be read as the separator of candidates) become "%XX"; every other
// byte passes. A web server decodes them back to the same path.
void AppendSrcsetCandidateUrl(std::string& out, std::string_view address);

// Appends `text`, a path or a part of one, for an address a person types
// or pastes into a browser (not for HTML): every byte but the ASCII
// letters and digits, "/" and the other characters a URL path may hold
// raw ("-._~!$&'()*+,;=:@") becomes "%XX", so that a blank, "?", "#" or
// "%" in a file name stays part of the name.
void AppendPercentEncodedPath(std::string& out, std::string_view text);

}  // namespace gallery

#endif  // GALLERY_RUNTIME_ESCAPING_H_
