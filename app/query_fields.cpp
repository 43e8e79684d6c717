#include "app/query_fields.h"

#include "runtime/url_decoding.h"

namespace gallery {
namespace {

bool IsLineEnd(char c) noexcept { return c == '\r' || c == '\n'; }

bool EndsField(char c) noexcept { return c == '&' || IsLineEnd(c); }

}  // namespace

std::vector<std::string_view> CutQueryFields(std::string_view query) {
  std::vector<std::string_view> fields;
  const size_t n = query.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && IsLineEnd(query[i])) ++i;
    if (i >= n) break;
    std::string_view field;
    if (query[i] == '"') {
      size_t close = query.find('"', i + 1);
      size_t end = close == std::string_view::npos ? n : close;
      field = query.substr(i + 1, end - i - 1);
      i = close == std::string_view::npos ? n : close + 1;
    } else {
      size_t j = i;
      while (j < n && !EndsField(query[j])) {
        if (query[j] == '"') {
          size_t close = query.find('"', j + 1);
          if (close == std::string_view::npos) {
            j = n;
          } else {
            j = close + 1;  // the closing quote stays in the field
          }
          break;
        }
        ++j;
      }
      field = query.substr(i, j - i);
      // j stands on the separator (or the end); after a closing quote that
      // is the next byte, whatever it is. Either way it is consumed.
      i = j + 1;
    }
    if (!field.empty()) fields.push_back(field);
  }
  return fields;
}

void BuildQueryFields(std::string_view query, Lines* fields) {
  for (std::string_view raw : CutQueryFields(query)) {
    fields->push_back(DecodeUrlField(raw));
  }
}

}  // namespace gallery
