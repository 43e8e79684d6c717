#include "runtime/escaping.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/ascii.h"

namespace gallery {
namespace {

// What a byte turns into when it stands in a URL inside an attribute.
enum class UrlByte : uint8_t { kKeep, kPercent, kEntity };

// One table per attribute kind, so that the hot loop is a lookup and most
// names are copied in a single run.
constexpr std::array<UrlByte, 256> MakeUrlTable(bool encode_space) {
  std::array<UrlByte, 256> table{};
  for (int c = 0; c < 32; ++c) table[static_cast<size_t>(c)] = UrlByte::kPercent;
  table[127] = UrlByte::kPercent;
  table['%'] = UrlByte::kPercent;
  table['#'] = UrlByte::kPercent;
  table['?'] = UrlByte::kPercent;
  // Browsers read a backslash in a URL as "/" (so "\\host\x.jpg" at the
  // site root becomes an address on another host), a single quote would end
  // an attribute a template quotes with it, and bytes above 127 are read in
  // the page's own encoding, which need not be the file name's.
  table['\\'] = UrlByte::kPercent;
  table['\''] = UrlByte::kPercent;
  for (int c = 128; c < 256; ++c) table[static_cast<size_t>(c)] = UrlByte::kPercent;
  if (encode_space) table[' '] = UrlByte::kPercent;
  table['&'] = UrlByte::kEntity;
  table['<'] = UrlByte::kEntity;
  table['>'] = UrlByte::kEntity;
  table['"'] = UrlByte::kEntity;
  return table;
}

constexpr std::array<UrlByte, 256> kQuotedUrl = MakeUrlTable(false);
constexpr std::array<UrlByte, 256> kUnquotedUrl = MakeUrlTable(true);

// A path by the URL standard: only the bytes it allows as they are pass,
// so that the table is a list of what is kept rather than of what is not.
constexpr std::array<UrlByte, 256> MakeUrlPathTable() {
  std::array<UrlByte, 256> table{};
  for (UrlByte& kind : table) kind = UrlByte::kPercent;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = UrlByte::kKeep;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = UrlByte::kKeep;
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)] = UrlByte::kKeep;
  for (const char c : std::string_view("/!$()*+,-.:;=@_~")) {
    table[static_cast<unsigned char>(c)] = UrlByte::kKeep;
  }
  table['&'] = UrlByte::kEntity;
  return table;
}

constexpr std::array<UrlByte, 256> kUrlPath = MakeUrlPathTable();

void AppendEntity(std::string& out, char c) {
  switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    default: out += "&quot;"; break;
  }
}

void AppendUrl(std::string& out, std::string_view text,
               const std::array<UrlByte, 256>& table) {
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const UrlByte kind = table[byte];
    if (kind == UrlByte::kKeep) continue;
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    if (kind == UrlByte::kPercent) {
      const char encoded[3] = {'%', UpperHexDigit(byte >> 4u), UpperHexDigit(byte)};
      out.append(encoded, 3);
    } else {
      AppendEntity(out, text[i]);
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
}

// The bytes a URL path may hold as they are (RFC 3986's pchar and "/").
constexpr std::array<bool, 256> MakePathTable() {
  std::array<bool, 256> raw{};
  for (int c = '0'; c <= '9'; ++c) raw[static_cast<size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) raw[static_cast<size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) raw[static_cast<size_t>(c)] = true;
  for (const char c : std::string_view("/-._~!$&'()*+,;=:@")) {
    raw[static_cast<unsigned char>(c)] = true;
  }
  return raw;
}

constexpr std::array<bool, 256> kRawInPath = MakePathTable();

}  // namespace

void AppendPercentEncodedPath(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (kRawInPath[byte]) {
      out += c;
    } else {
      const char encoded[3] = {'%', UpperHexDigit(byte >> 4u), UpperHexDigit(byte)};
      out.append(encoded, 3);
    }
  }
}

void AppendSrcsetCandidateUrl(std::string& out, std::string_view address) {
  for (size_t i = 0; i < address.size(); ++i) {
    const auto byte = static_cast<unsigned char>(address[i]);
    const bool edge_comma = byte == ',' && (i == 0 || i + 1 == address.size());
    if (byte <= ' ' || byte == 127 || edge_comma) {
      const char encoded[3] = {'%', UpperHexDigit(byte >> 4u), UpperHexDigit(byte)};
      out.append(encoded, 3);
    } else {
      out += address[i];
    }
  }
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
}

void AppendUrlForQuotedAttribute(std::string& out, std::string_view text) {
  AppendUrl(out, text, kQuotedUrl);
}

void AppendUrlForUnquotedAttribute(std::string& out, std::string_view text) {
  AppendUrl(out, text, kUnquotedUrl);
}

void AppendUrlPathForAttribute(std::string& out, std::string_view text) {
  AppendUrl(out, text, kUrlPath);
}

}  // namespace gallery
