/*
 * Pins down how text is cut into lines and items, joined again, loaded from a file, searched for
 * name=value entries and parsed as integers. Nearly every test walks a table of inputs and streams
 * the failing input into the message, so one bad row does not hide the rest. Functions that work
 * directly on a text are held against the ones that go through Lines, which keeps both routes
 * giving the same answer.
 */
#include "runtime/text_rules.h"

#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expect_failure.h"

namespace gallery {
namespace {

using std::string_literals::operator""s;

// The input is a std::string so that it can carry a NUL; rows with one need the s suffix, since a
// plain literal would be cut at the NUL before reaching SplitLines.
struct LinesCase {
  std::string data;
  Lines expected;
};

TEST(LineRule, SplitsAtEveryKindOfLineEnd) {
  // A line end closes a line and does not open another: "" gives no lines, "\n" gives one empty
  // line, and "a\rb\r" gives two lines, not three.
  const LinesCase cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR ends two lines
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"\r\n\n", {"", ""}},
      {" a \t\r\n", {" a \t"}},  // blanks are kept
      {"x\nx\n", {"x", "x"}},     // duplicates are kept
      {"ab\0cd\nef"s, {"ab"}},    // NUL ends the text mid-line
      {"ab\n\0cd"s, {"ab"}},
      {"\0ab"s, {}},
      {"\xef\xbb\xbfkey=1\n", {"\xef\xbb\xbfkey=1"}},  // no BOM handling
  };
  for (const LinesCase& c : cases) {
    EXPECT_EQ(SplitLines(c.data), c.expected) << "data: " << c.data;
  }
}

TEST(ItemRule, SplitsAtEverySeparatorKeepingEmptyItemsAndBlanks) {
  const struct {
    std::string text;
    char separator;
    std::vector<std::string> expected;
  } cases[] = {
      {"", ',', {""}},
      {"a", ',', {"a"}},
      {"a,b", ',', {"a", "b"}},
      {"a,,b", ',', {"a", "", "b"}},
      {",", ',', {"", ""}},
      {",a,", ',', {"", "a", ""}},
      {" a , b\t", ',', {" a ", " b\t"}},  // nothing trimmed
      {"a/b,c", '/', {"a", "b,c"}},        // only the separator given
      {"/2024//alps/", '/', {"", "2024", "", "alps", ""}},
      {"a\0b,c"s, ',', {"a\0b"s, "c"}},     // a NUL is a byte like any other
  };
  for (const auto& c : cases) {
    ItemReader reader(c.text, c.separator);
    std::vector<std::string> items;
    // The loop tests whether an item is present, not whether it is empty, so empty items do not
    // stop it. N separators give N + 1 items: the four slashes in "/2024//alps/" give five.
    while (const std::optional<std::string_view> item = reader.Next()) {
      // Each item is a view into the text itself.
      EXPECT_TRUE(item->data() >= c.text.data() &&
                  item->data() + item->size() <= c.text.data() + c.text.size())
          << c.text;
      items.emplace_back(*item);
    }
    EXPECT_EQ(items, c.expected) << c.text;
    // A reader that has reported its end must keep doing so when asked again.
    EXPECT_FALSE(reader.Next().has_value()) << "after the last item of " << c.text;
  }
}

TEST(JoiningRule, EndsEveryLineWithCrLf) {
  EXPECT_EQ(JoinLines({}), "");
  EXPECT_EQ(JoinLines({""}), "\r\n");
  EXPECT_EQ(JoinLines(SplitLines("a\nb")), "a\r\nb\r\n");
  // The doubled CR yields an empty line between a and b, and the NUL drops "tail".
  EXPECT_EQ(JoinLines(SplitLines("a\r\rb\n\0tail"s)), "a\r\n\r\nb\r\n");
}

TEST(JoiningRule, JoinedLinesJoinsTheLinesOfTextInPlace) {
  for (const std::string& text :
       {""s, "a"s, "a\nb"s, "a\r\rb\n\0tail"s, "\n\n\r\n\r"s, "x\r\n"s, "\0"s}) {
    EXPECT_EQ(JoinedLines(text), JoinLines(SplitLines(text))) << text;
  }
}

TEST(LoadText, ReadsAFileAndFailsOnAMissingOne) {
  testing::TempDir dir;
  // The NUL and the text after it must come back: stopping at a NUL is the line splitter's rule,
  // not the loader's.
  dir.Write("f.txt", "one\r\ntwo\0three"s);
  EXPECT_EQ(LoadText(dir.Path("f.txt")), "one\r\ntwo\0three"s);
  dir.MakeDir("folder");
  for (const char* name : {"missing.txt", "folder"}) {
    EXPECT_TRUE(testing::FailsWith(kEFOpenError, "Cannot open file " + dir.Path(name),
                                   [&] { LoadText(dir.Path(name)); }))
        << name;
  }
}

// The name is everything before the first '=', compared whole and without regard to ASCII case.
// For PicsRow, ";PicsRow" and "PicsRow " are different names, so "picsrow=4" matches first and
// "PICSROW=5" is not used.
TEST(EntryRule, FirstMatchingNameWinsWithoutTrimming) {
  const Lines lines = {
      "[Settings]", ";PicsRow=2", "PicsRow =3", "picsrow=4", "PICSROW=5",
      "Path= /data", "Empty=", "a=b=c", "novalue",
  };
  struct Case {
    const char* key;
    const char* value;
    // Separates "Empty=", an entry with an empty value, from "novalue", which has no '='; the
    // value alone is "" for both.
    bool entry;  // whether a line is an entry for the key (EntryInText)
  } cases[] = {
      {"PicsRow", "4", true},   {"PICSrow", "4", true},     {";PicsRow", "2", true},
      {"PicsRow ", "3", true},  {"Path", " /data", true},   {"Empty", "", true},
      {"a", "b=c", true},       {"novalue", "", false},     {"Missing", "", false},
      {"[Settings]", "", false}, {"", "", false},
  };
  // The settings file is read in place; the same lines as one text, with
  // every kind of line end, give the same values.
  std::string text;
  const char* const ends[] = {"\n", "\r\n", "\r"};
  // An empty line added at an index divisible by 3 (other than 0) would follow a CR and add an LF,
  // merging into one CRLF and vanishing from the text.
  for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + ends[i % 3];
  for (const Case& c : cases) {
    EXPECT_EQ(ValueOf(lines, c.key), c.value) << "key: " << c.key;
    EXPECT_EQ(ValueInText(text, c.key), c.value) << "key: " << c.key;
    const std::optional<std::string_view> entry = EntryInText(text, c.key);
    EXPECT_EQ(entry.has_value(), c.entry) << "key: " << c.key;
    if (entry) {
      EXPECT_EQ(*entry, c.value) << "key: " << c.key;
    }
  }
}

TEST(SameTextIgnoringCase, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(SameTextIgnoringCase("FileList", "filelist"));
  EXPECT_TRUE(SameTextIgnoringCase("", ""));
  EXPECT_FALSE(SameTextIgnoringCase("filelist", "filelist "));
  // These pairs differ only in bit 0x20, as 'A' and 'a' do, so folding by that bit without
  // checking for a letter would wrongly match them.
  EXPECT_FALSE(SameTextIgnoringCase("@", "`"));  // 0x40 vs 0x60
  EXPECT_FALSE(SameTextIgnoringCase("[", "{"));
  EXPECT_FALSE(SameTextIgnoringCase("\xc4", "\xe4"));  // Latin-1 Ä, ä
}

struct NumberCase {
  std::string text;
  std::optional<int32_t> value;
};

TEST(NumberRule, AcceptsDecimalAndPrefixedHexadecimal) {
  // Hexadecimal fills the 32 bits as a pattern, so $FFFFFFFF is -1, while decimal must lie within
  // the signed range. Leading spaces are skipped before either form.
  const NumberCase cases[] = {
      {"0", 0},
      {"3", 3},
      {"007", 7},
      {"+5", 5},
      {"-5", -5},
      {"-0", 0},
      {" 3", 3},
      {"   -12", -12},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$40", 64},
      {"x40", 64},
      {"X40", 64},
      {"0x40", 64},
      {"0X40", 64},
      {"$ff", 255},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"$7FFFFFFF", INT32_MAX},
      {"$000000000040", 64},  // leading zeros do not count against 32 bits
      {" $10", 16},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(ParseInteger(c.text), c.value) << "text: '" << c.text << "'";
  }
}

TEST(NumberRule, RejectsEverythingElse) {
  // Spaces may only lead, a sign cannot precede a hexadecimal prefix, and 2147483648 and
  // $100000000 are each one past their limit.
  const char* const cases[] = {
      "",          " ",          "  ",       "+",          "-",
      "$",         "x",          "0x",       "3 ",         "3x",
      "\t3",       "3\t",        "- 3",      "+-3",        "2147483648",
      "-2147483649", "99999999999", "-$40",  "+$40",       "$100000000",
      "$G",        "0x1g",       "1.5",      "1e3",        "$-1",
      "0b101",     "٣",          "3\n",      "0xx1",       "$ 1",
  };
  for (const char* text : cases) {
    EXPECT_EQ(ParseInteger(text), std::nullopt) << "text: '" << text << "'";
  }
}

}  // namespace
}  // namespace gallery
