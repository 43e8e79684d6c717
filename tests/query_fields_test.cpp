/*
 * Follows a query string from raw text to the list of fields a program sees. CutQueryFields splits
 * it, DecodeUrlField turns one field's escapes into bytes or throws, and BuildQueryFields yields
 * the decoded fields in the caller's list. The tables fix details that are easy to lose: how
 * quotes steer the cutting, which position an error names, and what remains in the list after a
 * failure.
 */
#include "app/query_fields.h"

#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "runtime/url_decoding.h"
#include "tests/support/expect_failure.h"

namespace gallery {
namespace {

// The fields are expected in the order of the query, still undecoded; empty ones are dropped.
struct CutCase {
  std::string query;
  std::vector<std::string> fields;
};

TEST(CutQueryFields, CutsAtAmpersandAndLineEnds) {
  const CutCase cases[] = {
      {"", {}},
      {"p=2", {"p=2"}},
      {"p=2&q=3", {"p=2", "q=3"}},
      {"&&p=2&&", {"p=2"}},
      {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"\r\n\r\np=1", {"p=1"}},
      // A field that begins with a quote loses both quotes, and the
      // closing quote ends it.
      {"\"a&b\"&c", {"a&b", "c"}},
      {"\"a\"b=1", {"a", "b=1"}},
      {"\"\"&x", {"x"}},
      {"\"open&to end", {"open&to end"}},
      // A quote inside a field keeps both quotes; the byte after the
      // closing quote is consumed as the separator, whatever it is.
      {"a=\"x&y\"&b=1", {"a=\"x&y\"", "b=1"}},
      {"a=\"x&y\"zb=1", {"a=\"x&y\"", "b=1"}},
      {"a=\"x\ny\"", {"a=\"x\ny\""}},
      {"a=\"unclosed&b=1", {"a=\"unclosed&b=1"}},
  };
  for (const CutCase& c : cases) {
    std::vector<std::string> got;
    for (std::string_view f : CutQueryFields(c.query)) got.emplace_back(f);
    EXPECT_EQ(got, c.fields) << "query: " << c.query;
  }
}

struct DecodeCase {
  std::string field;
  std::string decoded;
};

// Decoding is a single pass: in "%%41" the pair gives "%" and "41" stays as it is, rather than
// becoming "A".
TEST(DecodeUrlField, DecodesPlusPercentPairsAndHexEscapes) {
  const DecodeCase cases[] = {
      {"p=%33", "p=3"},       {"p=1+2", "p=1 2"},    {"p=%%", "p=%"},
      {"%70=4", "p=4"},       {"%4a%4A", "JJ"},      {"%%41", "%41"},
      {"a%2Bb", "a+b"},       {"%00", std::string(1, '\0')},
      {"%ff", "\xff"},        {"plain", "plain"},    {"\xe4", "\xe4"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(DecodeUrlField(c.field), c.decoded) << "field: " << c.field;
  }
}

struct FailureCase {
  std::string field;
  const char* kind;
  std::string message;
};

// The position counts from 1 and names the percent sign: in "ab%%c%4g" the bad one is the sixth
// character. The kind tells an escape cut short by the field's end from one whose two characters
// are not hex digits.
TEST(DecodeUrlField, ReportsTheKindAndPositionOfABadEscape) {
  const FailureCase cases[] = {
      {"p=%4", kEWebBrokerException,
       "Error decoding URL style (%XX) encoded string at position 3"},
      {"p=%", kEWebBrokerException,
       "Error decoding URL style (%XX) encoded string at position 3"},
      {"%", kEWebBrokerException,
       "Error decoding URL style (%XX) encoded string at position 1"},
      {"p=%zz", kEConvertError,
       "Invalid URL encoded character (%zz) at position 3"},
      {"ab%%c%4g", kEConvertError,
       "Invalid URL encoded character (%4g) at position 6"},
      {"width=100%", kEWebBrokerException,
       "Error decoding URL style (%XX) encoded string at position 10"},
  };
  for (const FailureCase& c : cases) {
    EXPECT_TRUE(testing::FailsWith(c.kind, c.message, [&] { DecodeUrlField(c.field); }))
        << c.field;
  }
}

TEST(BuildQueryFields, KeepsTheFieldsBeforeABadOne) {
  struct Case {
    std::string query;
    Lines kept;
  } cases[] = {
      {"p=%zz&q=1", {}},
      {"q=1&p=%zz&r=2", {"q=1"}},
      {"a=1&b=2&c=%4", {"a=1", "b=2"}},
  };
  for (const Case& c : cases) {
    // Starts empty for each query, so what it holds after the throw was added before the bad field
    // was met.
    Lines fields;
    EXPECT_THROW(BuildQueryFields(c.query, &fields), Exception) << c.query;
    EXPECT_EQ(fields, c.kept) << c.query;
  }
  Lines fields;
  BuildQueryFields("p=2&p=5&P=9&p", &fields);
  // Repeated names, names differing in case and a name without "=" all stay, in order; nothing is
  // merged.
  EXPECT_EQ(fields, (Lines{"p=2", "p=5", "P=9", "p"}));
}

}  // namespace
}  // namespace gallery
