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

Lines SplitLines(std::string_view data) {
  Lines lines;
  size_t i = 0;
  const size_t n = data.size();
  while (i < n && data[i] != '\0') {
    size_t end = i;
    while (end < n && data[end] != '\r' && data[end] != '\n' &&
           data[end] != '\0') {
      ++end;
    }
    lines.emplace_back(data.substr(i, end - i));
    i = end;
    if (i < n && data[i] == '\r') ++i;
    if (i < n && data[i] == '\n') ++i;
  }
  return lines;
}

Lines LoadLines(const std::string& path) {
  std::string data;
  if (!ReadWholeFile(path, &data)) throw FileOpenError(path);
  return SplitLines(data);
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

std::string_view ValueOf(const Lines& lines, std::string_view key) noexcept {
  for (const std::string& line : lines) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string_view view(line);
    if (SameTextIgnoringCase(view.substr(0, equals), key)) {
      return view.substr(equals + 1);
    }
  }
  return {};
}

std::optional<int32_t> ParseInteger(std::string_view text) noexcept {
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

std::string ReplaceLastThree(std::string_view text, std::string_view ending) {
  const size_t keep = text.size() > 3 ? text.size() - 3 : 0;
  std::string out;
  out.reserve(keep + ending.size());
  out.append(text.substr(0, keep));
  out.append(ending);
  return out;
}

}  // namespace gallery
