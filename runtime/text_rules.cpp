/*
 * Holds the rules for reading text: splitting it into lines and items, looking up "name=value"
 * entries, parsing integers and joining lines again. LineReader decides what a line is for the
 * splitting, joining and text lookup functions, so a change to it reaches them all. The readers
 * and lookups return views into the caller's text, which must outlive them, while the splitting,
 * loading and joining functions return their own copies.
 */
#include "runtime/text_rules.h"

#include "runtime/ascii.h"
#include "runtime/errors.h"
#include "runtime/file_io.h"

namespace gallery {
namespace {

bool IsDecimalDigit(char c) noexcept { return c >= '0' && c <= '9'; }

std::optional<int32_t> ParseHex(std::string_view digits) noexcept {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    int digit = HexDigitValue(c);
    // A value above 0x0FFFFFFF already fills the top four bits, which the next shift would push
    // out. Leading zeros do not count against this, so "0000000FF" is still 255.
    if (digit < 0 || value > 0x0FFFFFFFu) return std::nullopt;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return static_cast<int32_t>(value);  // two's complement: $FFFFFFFF is -1
}

std::optional<int32_t> ParseDecimal(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The negative side reaches one further: "-2147483648" parses and "2147483648" does not. Testing
  // after each digit also keeps `value` far from overflowing 64 bits, however long the text.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t value = 0;
  for (char c : text) {
    if (!IsDecimalDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

std::optional<std::string_view> LineReader::Next() noexcept {
  const size_t n = data_.size();
  size_t i = pos_;
  // A zero byte ends the text for good: pos_ stays on it, so later calls find nothing either.
  if (i >= n || data_[i] == '\0') return std::nullopt;
  size_t end = i;
  while (end < n && data_[end] != '\r' && data_[end] != '\n' && data_[end] != '\0') {
    ++end;
  }
  pos_ = end;
  // CR, LF and CR LF each count as one line end, so "a\r\n\nb" gives "a", an empty line and "b".
  // An end after the last line adds no empty line.
  if (pos_ < n && data_[pos_] == '\r') ++pos_;
  if (pos_ < n && data_[pos_] == '\n') ++pos_;
  return data_.substr(i, end - i);
}

std::optional<std::string_view> ItemReader::Next() noexcept {
  // One past the end once the last item is handed out.
  if (start_ > text_.size()) return std::nullopt;
  size_t end = text_.find(separator_, start_);
  // A separator at the very end leaves start_ equal to the size, which still yields an item: "a,"
  // split at commas gives "a" and then an empty one.
  if (end == std::string_view::npos) end = text_.size();
  const std::string_view item = text_.substr(start_, end - start_);
  start_ = end + 1;
  return item;
}

Lines SplitLines(std::string_view data) {
  Lines lines;
  LineReader reader(data);
  while (const std::optional<std::string_view> line = reader.Next()) {
    lines.emplace_back(*line);
  }
  return lines;
}

std::string LoadText(const std::string& path) {
  std::string data;
  std::string reason;
  if (!ReadWholeFile(path, &data, &reason)) throw FileOpenError(path, reason);
  return data;
}

std::string JoinedLines(std::string_view data) {
  // Two passes over the text, the first only to size the result, so that
  // the result is the one allocation whatever the mix of line ends.
  size_t size = 0;
  LineReader sizer(data);
  while (const std::optional<std::string_view> line = sizer.Next()) {
    // The 2 is for the CR LF written after each line, the last included: "a\nb" becomes 6 bytes.
    size += line->size() + 2;
  }
  std::string text;
  text.reserve(size);
  LineReader reader(data);
  while (const std::optional<std::string_view> line = reader.Next()) {
    text += *line;
    text += "\r\n";
  }
  return text;
}

std::string JoinLines(const Lines& lines) {
  size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) noexcept {
  // The length test comes first because substr would cut a shorter text without complaint; an
  // empty prefix matches everything.
  return text.size() >= prefix.size() &&
         SameTextIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(static_cast<unsigned char>(a[i])) !=
        FoldAscii(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

namespace {

// The entry rule for one line: its value when its name is `key`.
std::optional<std::string_view> EntryValue(std::string_view line,
                                           std::string_view key) noexcept {
  // Only the first "=" divides, so "a=b=c" has the name "a" and the value "b=c". Blanks are not
  // trimmed: "a =b" is named "a " and does not match "a".
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  if (!SameTextIgnoringCase(line.substr(0, equals), key)) return std::nullopt;
  return line.substr(equals + 1);
}

}  // namespace

// The first matching line wins. The result points into that line's string, so it is valid only
// while `lines` is left unchanged.
std::string_view ValueOf(const Lines& lines, std::string_view key) noexcept {
  for (const std::string& line : lines) {
    if (const auto value = EntryValue(line, key)) return *value;
  }
  return {};
}

std::string_view ValueInText(std::string_view text, std::string_view key) noexcept {
  // A missing key and an entry with an empty value look alike here; EntryInText tells them apart.
  return EntryInText(text, key).value_or(std::string_view());
}

std::optional<std::string_view> EntryInText(std::string_view text,
                                            std::string_view key) noexcept {
  LineReader reader(text);
  while (const std::optional<std::string_view> line = reader.Next()) {
    if (const auto value = EntryValue(*line, key)) return value;
  }
  return std::nullopt;
}

std::optional<int32_t> ParseInteger(std::string_view text) noexcept {
  // Only leading blanks are skipped, so "12 " is no number. "$1F", "x1F" and "0x1F" all give 31,
  // and "012" is decimal 12. A sign is accepted only before decimal digits, so "-$1" fails.
  size_t spaces = text.find_first_not_of(' ');
  if (spaces == std::string_view::npos) return std::nullopt;
  text.remove_prefix(spaces);
  if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') {
    return ParseHex(text.substr(1));
  }
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseHex(text.substr(2));
  }
  return ParseDecimal(text);
}

void AppendAsOneLine(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The comparison needs the unsigned byte: where char is signed, bytes above 127 would be
    // negative and turn into blanks.
    out += byte < 32 || byte == 127 ? ' ' : c;
  }
}

std::string ReplaceLastThree(std::string_view text, std::string_view ending) {
  // The dot is not among the three: "photo.jpg" with "txt" gives "photo.txt". A text of three
  // bytes or fewer is replaced whole.
  const size_t keep = text.size() > 3 ? text.size() - 3 : 0;
  std::string out;
  out.reserve(keep + ending.size());
  out.append(text.substr(0, keep));
  out.append(ending);
  return out;
}

}  // namespace gallery
