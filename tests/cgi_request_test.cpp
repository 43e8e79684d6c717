/*
 * Checks what TCGIRequest makes of a request's variables, method, body and query string. Each test
 * fills a fake source with variables and, for bodies, a number of bytes to hand out, then builds a
 * request over it and asks for values. Body tests check how much was read, not what it held.
 */
#include "app/cgi_request.h"

#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "tests/support/expect_failure.h"
#include "tests/support/fake_request_source.h"

namespace gallery {
namespace {

using testing::Env;
using FakeSource = testing::FakeRequestSource;

// The fallback works both ways: a name without the prefix gains it, and one with it loses it. An
// empty value counts as unset.
TEST(RequestVariables, FallBackToTheNameWithHttpPrefixToggled) {
  FakeSource source({
      {"HOST", "plain-host"},
      {"HTTP_PATH_INFO", "/page"},
      {"SCRIPT_NAME", ""},
      {"HTTP_SCRIPT_NAME", "/alt"},
      {"QUERY_STRING", "q"},
      {"HTTP_QUERY_STRING", "unused"},
      {"HTTP_X", ""},
  });
  TCGIRequest request(source);
  EXPECT_EQ(request.Host(), "plain-host");  // HTTP_HOST unset
  EXPECT_EQ(request.PathInfo(), "/page");   // PATH_INFO unset
  EXPECT_EQ(request.ScriptName(), "/alt");  // SCRIPT_NAME empty
  EXPECT_EQ(request.Variable("QUERY_STRING"), "q");
  EXPECT_EQ(request.Variable("HTTP_X"), "");  // X unset too
  EXPECT_EQ(request.Variable("NOTHING"), "");
}

// The whole word must match, so "GETX" isn't GET; unlisted and empty methods give mtAny.
TEST(RequestMethod, IsReadIgnoringCase) {
  struct Case {
    const char* method;
    MethodType type;
  } cases[] = {
      {"GET", MethodType::mtGet},   {"get", MethodType::mtGet},
      {"PUT", MethodType::mtPut},   {"Post", MethodType::mtPost},
      {"HEAD", MethodType::mtHead}, {"OPTIONS", MethodType::mtAny},
      {"", MethodType::mtAny},      {"GETX", MethodType::mtAny},
  };
  for (const Case& c : cases) {
    FakeSource source(Env{{"REQUEST_METHOD", c.method}});
    EXPECT_EQ(TCGIRequest(source).Method(), c.type) << c.method;
  }
}

// HTTP_CONTENT_LENGTH is asked first, so 7 wins over 10 unless it is empty. A length that is
// negative, not a number or beyond 32 bits reads nothing; it isn't cut down to the largest value.
TEST(RequestBody, ReadsUpToTheContentLengthAndNoFurther) {
  struct Case {
    Env vars;
    int64_t available;
    int64_t expected_read;
  } cases[] = {
      {{{"CONTENT_LENGTH", "10"}}, 100, 10},
      {{{"HTTP_CONTENT_LENGTH", "7"}, {"CONTENT_LENGTH", "10"}}, 100, 7},
      {{{"HTTP_CONTENT_LENGTH", ""}, {"CONTENT_LENGTH", "10"}}, 100, 10},
      {{{"CONTENT_LENGTH", "100"}}, 30, 30},  // input ends early
      {{{"CONTENT_LENGTH", "0"}}, 100, 0},
      {{{"CONTENT_LENGTH", "-5"}}, 100, 0},
      {{{"CONTENT_LENGTH", "abc"}}, 100, 0},
      {{{"CONTENT_LENGTH", "99999999999"}}, 100, 0},  // not a 32-bit number
      {{}, 100, 0},
  };
  for (const Case& c : cases) {
    FakeSource source(c.vars, c.available);
    EXPECT_EQ(TCGIRequest(source).ContentBytesRead(), c.expected_read);
  }
}

// The stated length is the 32-bit maximum but only 1 MiB exists. Buffers must not grow with a
// length the client merely claims.
TEST(RequestBody, IsReadInSmallChunksWhateverTheLength) {
  FakeSource source(Env{{"CONTENT_LENGTH", "2147483647"}}, 1 << 20);
  TCGIRequest request(source);
  EXPECT_EQ(request.ContentBytesRead(), 1 << 20);
  EXPECT_LE(source.largest_read(), 65536u);
}

// Names are decoded before they are compared, so "%70" is "p". A missing field and an empty one
// look alike.
TEST(QueryFields, LookupIgnoresCaseAndTheFirstFieldWins) {
  struct Case {
    const char* query;
    const char* p;
  } cases[] = {
      {"p=2&p=5", "2"}, {"P=3", "3"},        {"p", ""},
      {"x=1&p=", ""},   {"%70=4", "4"},      {"p=1+2", "1 2"},
      {"p=%%", "%"},    {"q=1&p=%33", "3"},  {"pp=1", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    FakeSource source(Env{{"QUERY_STRING", c.query}});
    TCGIRequest request(source);
    EXPECT_EQ(request.QueryField("p"), c.p) << c.query;
  }
}

// Position 3 is the "%" within "p=%zz", not within the whole query. Fields before the bad one
// survive; it and those after it are gone, so asking for "p" again gives an empty value, not a
// second failure.
TEST(QueryFields, AFailureIsReportedOnceAndLeavesTheListShortened) {
  FakeSource source(Env{{"QUERY_STRING", "q=1&p=%zz&r=2"}});
  TCGIRequest request(source);
  ASSERT_TRUE(testing::FailsWith(kEConvertError,
                                 "Invalid URL encoded character (%zz) at position 3",
                                 [&] { request.QueryField("p"); }));
  EXPECT_EQ(request.QueryField("q"), "1");
  EXPECT_EQ(request.QueryField("r"), "");
  EXPECT_EQ(request.QueryField("p"), "");
}

}  // namespace
}  // namespace gallery
