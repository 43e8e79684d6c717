#include "gallery/template_expansion.h"

#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "tests/support/expect_failure.h"

namespace gallery {
namespace {

using std::string_literals::operator""s;

struct SeenTag {
  TTag kind;
  std::string name;
  Lines params;
};

// Expands `text`, replacing every tag by "{name}" and recording it.
std::string Expand(std::string_view text, std::vector<SeenTag>* seen = nullptr) {
  StringByteSource source(text);
  TemplateReader reader(source);
  return ExpandTemplate(reader, [seen](TTag kind, const std::string& name,
                                       const Lines& params, std::string& out) {
    if (seen) seen->push_back({kind, name, params});
    out = "{" + name + "}";
  });
}

struct ExpandCase {
  std::string text;
  std::string expected;
};

TEST(TemplateExpansion, CopiesTextAndReplacesTags) {
  const ExpandCase cases[] = {
      {"", ""},
      {"plain\r\ntext\n\xe4\xff end", "plain\r\ntext\n\xe4\xff end"},
      {"<#filelist>", "{filelist}"},
      {"a<#FileList>b", "a{FileList}b"},
      {"< # filelist >", "{filelist}"},
      {"<\r\n#\tx>", "{x}"},
      {"<#nosuchtag a=\"1\">", "{nosuchtag}"},
      {"<#x a=\">\"b>after", "{x}after"},
      {"<#x a='>'>after", "{x}after"},
      {"<#x a=\"'\">after", "{x}after"},  // a single quote inside double quotes
      {"<#page-2>", "{page}"},
      {"<#1st>", "{1}"},
      {"<#_a1_b c>", "{_a1_b}"},
      {"<#x>\r\n  <#y>", "{x}\r\n  {y}"},
      {"<#x><#x>", "{x}{x}"},
      {"a < b", "a <b"},
      {"<<#filelist>", "<<#filelist>"},
      {"< <#x>", "<<#x>"},
      {"<p>", "<p>"},
      {"<  \n p>", "<p>"},
      {"x <", "x <"},
      {"x <  ", "x <"},
      {"<#open rest of the page", "{open}"},
      {"<#", "{}"},
      {"before\0<#x>after"s, "before"},
      {"<#x a=\0>after"s, "{x}"},
      {"<#x\0>"s, "{x}"},
  };
  for (const ExpandCase& c : cases) {
    EXPECT_EQ(Expand(c.text), c.expected) << "template: " << c.text;
  }
}

TEST(TemplateExpansion, HandsTheHandlerTheKindNameAndDecodedItems) {
  std::vector<SeenTag> seen;
  Expand("<#Image src=\"a b.gif\" alt=x+y%21  w=%%5 \r\n h=2><#table><#tables>"
         "<#x>",
         &seen);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].kind, TTag::tgImage);
  EXPECT_EQ(seen[0].name, "Image");
  EXPECT_EQ(seen[0].params, (Lines{"src=a b.gif", "alt=x y!", "w=%5", "h=2"}));
  EXPECT_EQ(seen[1].kind, TTag::tgTable);
  EXPECT_EQ(seen[2].kind, TTag::tgCustom);
  EXPECT_EQ(seen[3].params, Lines{});
}

TEST(TemplateExpansion, RecognisesTheSixNamedKinds) {
  struct Case {
    const char* name;
    TTag kind;
  } cases[] = {
      {"link", TTag::tgLink},         {"IMAGE", TTag::tgImage},
      {"Table", TTag::tgTable},       {"imagemap", TTag::tgImageMap},
      {"OBJECT", TTag::tgObject},     {"embed", TTag::tgEmbed},
      {"filelist", TTag::tgCustom},   {"LINKS", TTag::tgCustom},
      {"", TTag::tgCustom},
  };
  for (const Case& c : cases) EXPECT_EQ(TagKindOf(c.name), c.kind) << c.name;
}

TEST(TemplateExpansion, ABadPercentInATagFailsThePage) {
  struct Case {
    std::string text;
    const char* kind;
    std::string message;
  } cases[] = {
      {"<#filelist width=100%>", kEWebBrokerException,
       "Error decoding URL style (%XX) encoded string at position 10"},
      {"<#x a=1 b=%zz>", kEConvertError,
       "Invalid URL encoded character (%zz) at position 3"},
      // Items are decoded before their quotes go, so the quote is one of
      // the two bytes after the "%".
      {"<#x \"q=%4\">", kEConvertError,
       "Invalid URL encoded character (%4\") at position 4"},
      {"<#x \"q=%4\" r>", kEConvertError,
       "Invalid URL encoded character (%4\") at position 4"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(testing::FailsWith(c.kind, c.message, [&] { Expand(c.text); })) << c.text;
  }
  // Outside a tag a percent sign is plain text.
  EXPECT_EQ(Expand("100% <b>%zz</b>"), "100% <b>%zz</b>");
}

TEST(TemplateExpansion, AHandlerFailureStopsTheExpansion) {
  StringByteSource source("a<#x>b");
  TemplateReader reader(source);
  EXPECT_TRUE(testing::FailsWith(kEDivByZero, "Division by zero", [&] {
    ExpandTemplate(reader, [](TTag, const std::string&, const Lines&, std::string&) {
      throw Exception(kEDivByZero, "Division by zero");
    });
  }));
}

// The 4096-byte buffer rule: a line (counting its LF) must fit in the
// buffer's bytes 2 to 4095 when the buffer is filled.
std::string Line(size_t bytes_before_lf) {
  return std::string(bytes_before_lf, 'a') + "\n";
}

TEST(TemplateBufferRule, AcceptsLinesThatFitAndFailsLongerOnes) {
  struct Case {
    std::string text;
    std::string result;  // "expanded" or the failure message
  } cases[] = {
      {Line(4094) + Line(10), "expanded"},
      {Line(4095) + Line(10), "Line too long on line 1"},
      {Line(4094) + Line(4094) + Line(4094), "expanded"},
      {Line(10) + Line(10) + std::string(5000, 'b') + "\n",
       "Line too long on line 3"},
      {Line(10) + "\r\n" + std::string(5000, 'b'), "Line too long on line 3"},
      // Lines are counted by their line feeds.
      {"a\rb\r" + std::string(5000, 'b'), "Line too long on line 1"},
      // A last line without a line feed: fine below 4096 bytes.
      {std::string(4095, 'a'), "expanded"},
      {std::string(4096, 'a'), "Line too long on line 1"},
      {Line(100) + std::string(4095, 'a'), "expanded"},
      // The refill starts at the beginning of the line that did not fit.
      {Line(3000) + Line(2000) + Line(5000), "Line too long on line 3"},
      // A line feed as the very first byte does not count.
      {"\n" + std::string(4200, 'a'), "Line too long on line 1"},
      // A NUL byte in the first chunk ends the template before the long
      // line is read ...
      {"x\0y\n"s + std::string(5000, 'a'), "expanded"},
      // ... but not when the first refill itself finds no line feed.
      {"x\0"s + std::string(5000, 'a'), "Line too long on line 1"},
  };
  for (const auto& c : cases) {
    if (c.result == "expanded") {
      EXPECT_NO_THROW(Expand(c.text)) << "template of " << c.text.size() << " bytes";
    } else {
      EXPECT_TRUE(testing::FailsWith(kEParserError, c.result, [&] { Expand(c.text); }))
          << "template of " << c.text.size() << " bytes";
    }
  }
}

TEST(TemplateBufferRule, KeepsEveryByteAcrossRefills) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += "line " + std::to_string(i) + " <#t" + std::to_string(i % 7) +
            "> \xe9\r\n";
  }
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    expected += "line " + std::to_string(i) + " {t" + std::to_string(i % 7) +
                "} \xe9\r\n";
  }
  EXPECT_EQ(Expand(text), expected);
}

TEST(TemplateBufferRule, ATagMaySpanARefill) {
  std::string text = Line(4000) + "<#x a=\"" + std::string(50, 'q') + "\n" +
                     std::string(50, 'q') + "\">tail";
  EXPECT_EQ(Expand(text), Line(4000) + "{x}tail");
}

}  // namespace
}  // namespace gallery
