// The request headers a caching client sends: If-Modified-Since (an HTTP
// date) and If-None-Match (a list of entity tags). The input is the header
// value.
//
// Checked:
//  - a date that is read stands for a moment that, written as the gallery
//    writes dates, reads back as the same moment, and the written form is
//    29 bytes ending in " GMT";
//  - an input that is the gallery's own form of a date reads back as that
//    date;
//  - the tag list matches a tag exactly when one of its items (blanks
//    around it ignored) is "*", or is that tag with or without "W/".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/http_caching.h"
#include "fuzz/fuzz_check.h"

namespace {

using gallery::fuzz::Quoted;

bool ListHolds(std::string_view list, std::string_view tag) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    start = end + 1;
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == "*") return true;
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (!item.empty() && item == tag) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto seconds = gallery::ParseHttpDate(text)) {
    const std::string written = gallery::FormatHttpDate(*seconds);
    FUZZ_CHECK(written.size() == 29 && written.ends_with(" GMT"),
               "\"" + Quoted(text) + "\" was written as \"" + Quoted(written) + "\"");
    FUZZ_CHECK(gallery::ParseHttpDate(written) == seconds,
               "\"" + Quoted(text) + "\" read as " + std::to_string(*seconds) +
                   ", written as \"" + Quoted(written) + "\", which reads otherwise");
  }
  // The input's first 8 bytes as a moment, within years 1 to 9999.
  if (size >= 8) {
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits = bits * 256 + data[i];
    constexpr int64_t kFirst = -62135596800;  // 0001-01-01
    constexpr uint64_t kSpan = 253402300800 - kFirst;
    const int64_t seconds = kFirst + static_cast<int64_t>(bits % kSpan);
    const std::string written = gallery::FormatHttpDate(seconds);
    FUZZ_CHECK(gallery::ParseHttpDate(written) == seconds,
               "moment " + std::to_string(seconds) + " written as \"" + Quoted(written) +
                   "\" does not read back");
  }

  const std::string tag = "\"0123456789ABCDEF0123456789ABCDEF\"";
  for (std::string_view candidate : {std::string_view(tag), std::string_view("\"x\"")}) {
    FUZZ_CHECK(gallery::EntityTagMatches(text, candidate) == ListHolds(text, candidate),
               "If-None-Match \"" + Quoted(text) + "\" against " + std::string(candidate));
  }
  return 0;
}
