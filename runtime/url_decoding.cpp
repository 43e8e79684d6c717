/*
 * Decodes a field in one left-to-right pass, so decoded bytes are never decoded again, into a
 * string that cannot outgrow its input.
 */
#include "runtime/url_decoding.h"

#include "runtime/ascii.h"
#include "runtime/errors.h"

namespace gallery {
std::string DecodeUrlField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else if (i + 1 < field.size() && field[i + 1] == '%') {
      // Tested before the length check, so a field ending in "%%" decodes instead of throwing.
      out += '%';
      ++i;
    } else if (i + 2 >= field.size()) {
      // "a%4" stops here with position 2.
      throw Exception(kEWebBrokerException,
                      "Error decoding URL style (%XX) encoded string at "
                      "position " + std::to_string(i + 1));
    } else {
      int high = HexDigitValue(field[i + 1]);
      int low = HexDigitValue(field[i + 2]);
      if (high < 0 || low < 0) {
        throw Exception(kEConvertError,
                        "Invalid URL encoded character (" +
                            std::string(field.substr(i, 3)) +
                            ") at position " + std::to_string(i + 1));
      }
      // "%2B" gives 2 * 16 + 11 = 43, a literal "+" that stays one.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

}  // namespace gallery
