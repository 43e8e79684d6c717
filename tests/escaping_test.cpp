#include "runtime/escaping.h"
#include "tests/support/expected_pages.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace gallery {
namespace {

using std::string_literals::operator""s;

struct EscapeCase {
  std::string text;
  std::string html;      // AppendHtmlEscaped
  std::string quoted;    // AppendUrlForQuotedAttribute
  std::string unquoted;  // AppendUrlForUnquotedAttribute
};

const EscapeCase kEscapeCases[] = {
    {"", "", "", ""},
    // Ordinary names, hosts and script names pass unchanged.
    {"Beach_2024-07.final.JPG", "Beach_2024-07.final.JPG",
     "Beach_2024-07.final.JPG", "Beach_2024-07.final.JPG"},
    {"www.example.org:8080", "www.example.org:8080", "www.example.org:8080",
     "www.example.org:8080"},
    {"/cgi-bin/gallery.cgi", "/cgi-bin/gallery.cgi", "/cgi-bin/gallery.cgi",
     "/cgi-bin/gallery.cgi"},
    {"it=`x`", "it=`x`", "it=`x`", "it=`x`"},
    // Bytes above 127 are the file system's, in no encoding a page can
    // name: URLs carry them as escapes, the visible text as they are.
    {"caf\xC3\xA9 \x80\xFF", "caf\xC3\xA9 \x80\xFF", "caf%C3%A9 %80%FF",
     "caf%C3%A9%20%80%FF"},
    {"caf\xE9.jpg", "caf\xE9.jpg", "caf%E9.jpg", "caf%E9.jpg"},
    // A backslash is a "/" to a browser; a single quote ends an attribute
    // quoted with it.
    {"\\\\evil.example\\x.jpg", "\\\\evil.example\\x.jpg",
     "%5C%5Cevil.example%5Cx.jpg", "%5C%5Cevil.example%5Cx.jpg"},
    {"it's", "it's", "it%27s", "it%27s"},
    // The HTML specials, in every helper.
    {"a&b<c>d\"e", "a&amp;b&lt;c&gt;d&quot;e", "a&amp;b&lt;c&gt;d&quot;e",
     "a&amp;b&lt;c&gt;d&quot;e"},
    {"\"><script>x.jpg", "&quot;&gt;&lt;script&gt;x.jpg",
     "&quot;&gt;&lt;script&gt;x.jpg", "&quot;&gt;&lt;script&gt;x.jpg"},
    // What would end or change a URL: only the URL helpers encode it.
    {"a#1.jpg", "a#1.jpg", "a%231.jpg", "a%231.jpg"},
    {"q?.jpg", "q?.jpg", "q%3F.jpg", "q%3F.jpg"},
    {"100%.jpg", "100%.jpg", "100%25.jpg", "100%25.jpg"},
    {"%41", "%41", "%2541", "%2541"},  // not decoded twice by the server
    {"two words", "two words", "two words", "two%20words"},
    // Control bytes, NUL and DEL, with uppercase digits.
    {"a\nb\rc\td", "a\nb\rc\td", "a%0Ab%0Dc%09d", "a%0Ab%0Dc%09d"},
    {"\0\x01\x1F\x7F"s, "\0\x01\x1F\x7F"s, "%00%01%1F%7F", "%00%01%1F%7F"},
    // Encoding comes first, so the "%" it writes is never escaped again,
    // and an escaped "&" is never percent-encoded.
    {"&#?%", "&amp;#?%", "&amp;%23%3F%25", "&amp;%23%3F%25"},
};

TEST(Escaping, EachHelperAppendsTheExactBytes) {
  for (const EscapeCase& c : kEscapeCases) {
    // Every helper appends: what stands in the output already stays.
    std::string html = "<";
    AppendHtmlEscaped(html, c.text);
    EXPECT_EQ(html, "<" + c.html) << "text: " << c.text;

    std::string quoted = "<";
    AppendUrlForQuotedAttribute(quoted, c.text);
    EXPECT_EQ(quoted, "<" + c.quoted) << "text: " << c.text;

    std::string unquoted = "<";
    AppendUrlForUnquotedAttribute(unquoted, c.text);
    EXPECT_EQ(unquoted, "<" + c.unquoted) << "text: " << c.text;
  }
}

TEST(Escaping, UrlHelpersEncodeExactlyTheBytesTheyMust) {
  // Every byte on its own, so that no byte slips through the tables.
  for (int b = 0; b < 256; ++b) {
    const std::string text(1, static_cast<char>(b));
    std::string quoted;
    AppendUrlForQuotedAttribute(quoted, text);
    std::string unquoted;
    AppendUrlForUnquotedAttribute(unquoted, text);

    const bool percent = b < 32 || b >= 127 || b == '%' || b == '#' || b == '?' ||
                         b == '\\' || b == '\'';
    char encoded[4];
    std::snprintf(encoded, sizeof encoded, "%%%02X", b);
    const std::string expected = percent ? std::string(encoded) : testing::Html(text);
    EXPECT_EQ(quoted, expected) << "byte " << b;
    EXPECT_EQ(unquoted, b == ' ' ? std::string("%20") : expected) << "byte " << b;
  }
}

// Hostile names for AppendUrlPathForAttribute, and the exact bytes each
// must give: valid in a path by the URL standard, and decoded by a web
// server back to the name.
const struct {
  std::string text;
  std::string path;
} kPathCases[] = {
    {"", ""},
    {"Beach_2024-07.final.JPG", "Beach_2024-07.final.JPG"},
    {"/cgi-bin/gallery.cgi", "/cgi-bin/gallery.cgi"},
    {"2024/alps/c d.jpg", "2024/alps/c%20d.jpg"},
    {"c d.jpg", "c%20d.jpg"},
    {"50% off.jpg", "50%25%20off.jpg"},
    // A name that looks encoded is encoded again: the server decodes once.
    {"a%20b.jpg", "a%2520b.jpg"},
    {"%41", "%2541"},
    {"a#1.jpg", "a%231.jpg"},
    {"q?.jpg", "q%3F.jpg"},
    {"1+1=2.jpg", "1+1=2.jpg"},
    {"fish&chips.jpg", "fish&amp;chips.jpg"},
    {"it's (1).jpg", "it%27s%20(1).jpg"},
    {"\"><script>x.jpg", "%22%3E%3Cscript%3Ex.jpg"},
    {"[a]{b}|c^d`e\\f.jpg", "%5Ba%5D%7Bb%7D%7Cc%5Ed%60e%5Cf.jpg"},
    {"!$()*+,-.:;=@_~", "!$()*+,-.:;=@_~"},
    // Bytes above 127: UTF-8 or not, each is escaped.
    {"caf\xC3\xA9.jpg", "caf%C3%A9.jpg"},
    {"caf\xE9 \x80\xFF.jpg", "caf%E9%20%80%FF.jpg"},
    {"a\nb\rc\td", "a%0Ab%0Dc%09d"},
    {"\0\x01\x1F\x7F"s, "%00%01%1F%7F"},
    {"&#?%", "&amp;%23%3F%25"},
};

TEST(Escaping, UrlPathHelperWritesTheExactBytesOfHostileNames) {
  for (const auto& c : kPathCases) {
    std::string path = "<";
    AppendUrlPathForAttribute(path, c.text);
    EXPECT_EQ(path, "<" + c.path) << "text: " << c.text;
  }
}

TEST(Escaping, UrlPathHelperKeepsOnlyWhatAPathAllows) {
  const std::string_view kept = "/!$()*+,-.:;=@_~";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    std::string path;
    AppendUrlPathForAttribute(path, std::string(1, c));
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
                       (b >= 'a' && b <= 'z');
    char encoded[4];
    std::snprintf(encoded, sizeof encoded, "%%%02X", b);
    const std::string expected = alnum || kept.find(c) != std::string_view::npos
                                     ? std::string(1, c)
                                     : c == '&' ? std::string("&amp;") : std::string(encoded);
    EXPECT_EQ(path, expected) << "byte " << b;
  }
}

// An address for a browser's address bar: a byte a URL path may hold raw
// stays, every other one is encoded, and nothing is HTML-escaped.
TEST(Escaping, APathForTheAddressBarEncodesEveryByteAPathMayNotHoldRaw) {
  const std::string raw_in_path = "/-._~!$&'()*+,;=:@";
  for (int b = 0; b < 256; ++b) {
    const std::string text(1, static_cast<char>(b));
    std::string path = "x";
    AppendPercentEncodedPath(path, text);
    const bool raw = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
                     (b >= 'a' && b <= 'z') || raw_in_path.find(static_cast<char>(b)) !=
                                                   std::string::npos;
    char encoded[4];
    std::snprintf(encoded, sizeof encoded, "%%%02X", b);
    EXPECT_EQ(path, "x" + (raw ? text : std::string(encoded))) << "byte " << b;
  }
  std::string path;
  AppendPercentEncodedPath(path, "2024/a b#1%?&.jpg");
  EXPECT_EQ(path, "2024/a%20b%231%25%3F&.jpg");
}

}  // namespace
}  // namespace gallery
