// The escapes for the page over arbitrary outside text (a host, a script
// name, a file name). The input is that text.
//
// Checked, for the HTML escape and both URL escapes:
//  - the result holds no byte that could end or change its place: no "<",
//    ">" or double quote, no "&" but as the start of one of the four
//    entities; for URLs also no control byte, backslash, single quote, "#",
//    "?" or byte above 127, and no space where the value stands unquoted;
//  - every "%" in a URL starts an escape of two uppercase hexadecimal
//    digits;
//  - reading the result back as a browser does (entities, then for URLs
//    the %XX escapes) gives the input exactly, so nothing is lost or
//    doubled;
//  - names of ASCII letters, digits and ".-_" come out as they are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "runtime/ascii.h"
#include "runtime/escaping.h"

namespace {

using gallery::fuzz::Quoted;

// The four entities back to their bytes, as a browser reads an attribute;
// false on an "&" that starts none of them.
bool Unescape(std::string_view text, std::string* out) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      *out += text[i++];
      continue;
    }
    bool known = false;
    for (const auto& [entity, byte] : kEntities) {
      if (text.substr(i).starts_with(entity)) {
        *out += byte;
        i += entity.size();
        known = true;
        break;
      }
    }
    if (!known) return false;
  }
  return true;
}

bool PercentDecode(std::string_view text, std::string* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const char high = text[i + 1];
    const char low = text[i + 2];
    const bool upper = (high < 'a' || high > 'f') && (low < 'a' || low > 'f');
    if (gallery::HexDigitValue(high) < 0 || gallery::HexDigitValue(low) < 0 || !upper) {
      return false;
    }
    *out += static_cast<char>(gallery::HexDigitValue(high) * 16 +
                              gallery::HexDigitValue(low));
    i += 2;
  }
  return true;
}

bool IsPlainNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '-' || c == '_';
}

void CheckUrl(std::string_view input, std::string_view url, bool unquoted,
              const char* helper) {
  const auto shown = [&] {
    return std::string(helper) + " of \"" + Quoted(input) + "\" gave \"" + Quoted(url) + "\"";
  };
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte >= 33 || (byte == ' ' && !unquoted), shown());
    FUZZ_CHECK(byte < 127, shown());
    FUZZ_CHECK(c != '<' && c != '>' && c != '"' && c != '\\' && c != '\'' && c != '#' &&
                   c != '?',
               shown());
  }
  std::string unescaped;
  FUZZ_CHECK(Unescape(url, &unescaped), shown());
  std::string decoded;
  FUZZ_CHECK(PercentDecode(unescaped, &decoded), shown());
  FUZZ_CHECK(decoded == input, shown() + ", read back as \"" + Quoted(decoded) + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string html;
  gallery::AppendHtmlEscaped(html, input);
  for (const char c : html) {
    FUZZ_CHECK(c != '<' && c != '>' && c != '"',
               "HTML escape of \"" + Quoted(input) + "\" gave \"" + Quoted(html) + "\"");
  }
  std::string html_back;
  FUZZ_CHECK(Unescape(html, &html_back) && html_back == input,
             "HTML escape of \"" + Quoted(input) + "\" gave \"" + Quoted(html) + "\"");

  std::string quoted = "<";  // the helpers append to what stands there
  gallery::AppendUrlForQuotedAttribute(quoted, input);
  FUZZ_CHECK(quoted.starts_with('<'), "quoted URL lost what stood before it");
  CheckUrl(input, std::string_view(quoted).substr(1), false, "quoted URL");

  std::string unquoted;
  gallery::AppendUrlForUnquotedAttribute(unquoted, input);
  CheckUrl(input, unquoted, true, "unquoted URL");

  bool plain = true;
  for (const char c : input) plain = plain && IsPlainNameByte(static_cast<unsigned char>(c));
  if (plain) {
    FUZZ_CHECK(quoted.substr(1) == input && unquoted == input && html == input,
               "plain name \"" + Quoted(input) + "\" was changed");
  }
  return 0;
}
