#include "app/http_caching.h"

#include <time.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "runtime/ascii.h"
#include "runtime/errors.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                   "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A 128-bit digest of a page's bytes: two 64-bit lanes over 8-byte words,
// each word mixed by multiplication and rotation, the ends mixed again.
// Any change to the bytes changes it but by a chance of 2^-128 or so; it
// need not resist a forger (a forged match would show a visitor a page the
// site once had).
class Digest {
 public:
  explicit Digest(std::string_view bytes) {
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + at, sizeof word);
      Mix(word);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
    Mix(tail ^ (static_cast<uint64_t>(bytes.size()) << 56));
    high_ ^= bytes.size();
    low_ = Final(low_ + high_);
    high_ = Final(high_ + low_);
  }
  std::string Hex() const {
    std::string out;
    for (const uint64_t lane : {high_, low_}) {
      for (int shift = 60; shift >= 0; shift -= 4) {
        out += UpperHexDigit(static_cast<unsigned>(lane >> shift) & 15u);
      }
    }
    return out;
  }

 private:
  static uint64_t Rotate(uint64_t value, int by) { return (value << by) | (value >> (64 - by)); }
  // The finishing mix of MurmurHash3, which spreads every input bit over
  // the whole word.
  static uint64_t Final(uint64_t value) {
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    value ^= value >> 33;
    return value;
  }
  void Mix(uint64_t word) {
    low_ = Rotate((low_ ^ word) * 0x87C37B91114253D5ull, 31) * 0x4CF5AD432745937Full;
    high_ = Rotate((high_ + word) * 0x9E3779B97F4A7C15ull, 27) ^ low_;
  }
  uint64_t low_ = 0x243F6A8885A308D3ull;
  uint64_t high_ = 0x13198A2E03707344ull;
};

// Reads `count` decimal digits at `text[pos]`.
std::optional<int> Digits(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<int> MonthAt(std::string_view text, size_t pos) {
  for (size_t m = 0; m < kMonths.size(); ++m) {
    if (text.substr(pos, 3) == kMonths[m]) return static_cast<int>(m);
  }
  return std::nullopt;
}

// "HH:MM:SS" at `pos` into `when`.
bool TimeAt(std::string_view text, size_t pos, tm& when) {
  const auto hour = Digits(text, pos, 2);
  const auto minute = Digits(text, pos + 3, 2);
  const auto second = Digits(text, pos + 6, 2);
  if (!hour || !minute || !second || text.size() < pos + 8 || text[pos + 2] != ':' ||
      text[pos + 5] != ':' || *hour > 23 || *minute > 59 || *second > 60) {
    return false;
  }
  when.tm_hour = *hour;
  when.tm_min = *minute;
  when.tm_sec = *second;
  return true;
}

std::optional<int64_t> Seconds(tm& when, int year, int month, int day) {
  if (day < 1 || day > 31) return std::nullopt;
  when.tm_year = year - 1900;
  when.tm_mon = month;
  when.tm_mday = day;
  // A leap second (":60") is the second before it once more, as the
  // system clock counts it: carried on by timegm, it would move the end of
  // a month, where leap seconds are inserted, into the next day, and the
  // check below would refuse the date.
  if (when.tm_sec == 60) when.tm_sec = 59;
  tm check = when;
  const time_t seconds = ::timegm(&when);
  // timegm moves a 31 February on to March: such a date is no date.
  if (when.tm_mday != check.tm_mday || when.tm_mon != check.tm_mon) return std::nullopt;
  return static_cast<int64_t>(seconds);
}

}  // namespace

std::string FormatHttpDate(int64_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  tm parts{};
  ::gmtime_r(&when, &parts);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays[static_cast<size_t>(parts.tm_wday) % 7].data(), parts.tm_mday,
                kMonths[static_cast<size_t>(parts.tm_mon) % 12].data(), parts.tm_year + 1900,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::optional<int64_t> ParseHttpDate(std::string_view text) {
  tm when{};
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() == 29 && text[3] == ',' && text.substr(25) == " GMT") {
    bool day_name = false;
    for (std::string_view day : kDays) day_name = day_name || text.substr(0, 3) == day;
    const auto day = Digits(text, 5, 2);
    const auto month = MonthAt(text, 8);
    const auto year = Digits(text, 12, 4);
    if (!day_name || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        !day || !month || !year || !TimeAt(text, 17, when)) {
      return std::nullopt;
    }
    return Seconds(when, *year, *month, *day);
  }
  // "Sun Nov  6 08:49:37 1994"
  if (text.size() == 24 && text[3] == ' ') {
    bool day_name = false;
    for (std::string_view day : kDays) day_name = day_name || text.substr(0, 3) == day;
    const auto month = MonthAt(text, 4);
    const auto day = text[8] == ' ' ? Digits(text, 9, 1) : Digits(text, 8, 2);
    const auto year = Digits(text, 20, 4);
    if (!day_name || text[7] != ' ' || text[10] != ' ' || text[19] != ' ' || !month || !day ||
        !year || !TimeAt(text, 11, when)) {
      return std::nullopt;
    }
    return Seconds(when, *year, *month, *day);
  }
  // "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year that would lie more
  // than 50 years ahead is in the past century.
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  bool day_name = false;
  for (std::string_view day : kLongDays) day_name = day_name || text.substr(0, comma) == day;
  const std::string_view rest = text.substr(comma);
  if (!day_name || rest.size() != 24 || rest[1] != ' ' || rest[4] != '-' || rest[8] != '-' ||
      rest[11] != ' ' || rest.substr(20) != " GMT") {
    return std::nullopt;
  }
  const auto day = Digits(rest, 2, 2);
  const auto month = MonthAt(rest, 5);
  const auto short_year = Digits(rest, 9, 2);
  if (!day || !month || !short_year || !TimeAt(rest, 12, when)) return std::nullopt;
  const time_t now = ::time(nullptr);
  tm today{};
  ::gmtime_r(&now, &today);
  const int century = (today.tm_year + 1900) / 100 * 100;
  int year = century + *short_year;
  if (year > today.tm_year + 1900 + 50) year -= 100;
  return Seconds(when, year, *month, *day);
}

bool EntityTagMatches(std::string_view header, std::string_view etag) {
  const auto plain = [](std::string_view tag) {
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    return tag;
  };
  ItemReader items(header, ',');
  while (std::optional<std::string_view> next = items.Next()) {
    std::string_view item = *next;
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == "*" || (!item.empty() && plain(item) == plain(etag))) return true;
  }
  return false;
}

std::string EntityTagOf(std::string_view page) {
  std::string tag = "\"";
  tag += Digest(page).Hex();
  tag += '"';
  return tag;
}

bool AddressFromClient(TWebRequest& request) {
  const auto from_client = [&request](std::string_view name) {
    return request.ServerVariable(name).empty() && !request.Variable(name).empty();
  };
  return from_client("PATH_INFO") || from_client("SCRIPT_NAME") || from_client("QUERY_STRING");
}

void ApplyHttpCaching(TWebRequest& request, const ReadRecord& sources, int32_t seconds,
                      int64_t now_ns, TCGIResponse& response, std::string_view known_etag) {
  if (AddressFromClient(request)) {
    response.AddHeader("Cache-Control", kClientAddressCacheControl);
    return;
  }
  // Only a GET or HEAD asks for the page a cache keeps and validates: the
  // answer to a POST (or any other method) stands for no stored page, and
  // a cache told to let it be (some are set to store POST answers) never
  // shows it for a GET.
  const MethodType method = request.Method();
  // A folder that could not be read shows as empty: what the page says
  // now is not the site's.
  if ((method != MethodType::mtGet && method != MethodType::mtHead) || sources.read_failed()) {
    response.AddHeader("Cache-Control", kErrorPageCacheControl);
    return;
  }
  if (sources.AnyRacy(now_ns)) {
    response.AddHeader("Cache-Control", "no-cache");
    return;
  }
  // A conditional request is only for a 2xx answer (RFC 9110, 13.2.1): a
  // 404 is sent whole, whatever validators the client holds.
  if (response.StatusCode() != 200) {
    response.AddHeader("Cache-Control", "public, max-age=" + std::to_string(seconds));
    return;
  }
  const int64_t newest = sources.NewestNs();
  // Floor division: a time before 1970 stays in its own second.
  const int64_t last_modified = newest / 1'000'000'000 - (newest % 1'000'000'000 < 0 ? 1 : 0);
  const std::string etag =
      known_etag.empty() ? EntityTagOf(response.Content()) : std::string(known_etag);
  response.AddHeader("Cache-Control", "public, max-age=" + std::to_string(seconds));
  response.AddHeader("ETag", etag);
  response.AddHeader("Last-Modified", FormatHttpDate(last_modified));

  if (ClientHolds(request, etag, last_modified, now_ns)) {
    response.SetStatus(304, "Not Modified");
    response.SetContent(std::string());
  }
}

bool ClientHolds(TWebRequest& request, std::string_view etag, int64_t last_modified,
                 int64_t now_ns) {
  const std::string if_none_match = request.ServerVariable("HTTP_IF_NONE_MATCH");
  if (!if_none_match.empty()) return EntityTagMatches(if_none_match, etag);
  if (const auto since = ParseHttpDate(request.ServerVariable("HTTP_IF_MODIFIED_SINCE"))) {
    // A date past the clock is no date this server gave: a client that
    // made it up (or whose clock runs ahead) would otherwise be told that
    // every later change is older than what it holds.
    const int64_t now = now_ns / 1'000'000'000 - (now_ns % 1'000'000'000 < 0 ? 1 : 0);
    return *since >= last_modified && *since <= now;
  }
  return false;
}

}  // namespace gallery
