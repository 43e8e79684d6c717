// The request cycle answered in-process, with the request built by the test
// and the response captured write by write.
#include "app/request_cycle.h"

#include <gtest/gtest.h>

#include "tests/support/cgi_fixture.h"
#include "tests/support/fake_request_source.h"
#include "tests/support/recording_sink.h"

namespace gallery {
namespace {

using MapSource = testing::FakeRequestSource;
using testing::Env;
using testing::RecordingSink;

TEST(RequestCycle, WritesTheHeaderBlockAndTheContentInTwoWrites) {
  testing::TempDir dir;
  dir.Write("gallery.ini", "");
  dir.Write("listtemplate.html", "<p>list</p>");
  MapSource source(Env{{"SERVER_PROTOCOL", "HTTP/1.1"}, {"PATH_INFO", "/list"}});
  RecordingSink sink;
  RunRequestCycle(source, sink, dir.Path("gallery.cgi"));
  EXPECT_EQ(sink.writes,
            (std::vector<std::string>{testing::OkHeader(11), "<p>list</p>"}));
}

TEST(RequestCycle, TheServerErrorPageIsOneWrite) {
  testing::TempDir dir;
  MapSource source(Env{{"PATH_INFO", "/list"}});
  RecordingSink sink;
  RunRequestCycle(source, sink, dir.Path("gallery.cgi"));
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_TRUE(sink.writes[0].starts_with("Status: 500 Cannot open file "));
}

TEST(RequestCycle, ControlBytesInTheMessageCannotSplitTheStatusLine) {
  testing::TempDir dir;
  dir.MakeDir("odd\r\nX-Injected: 1");
  MapSource source(Env{{"PATH_INFO", "/list"}});
  RecordingSink sink;
  RunRequestCycle(source, sink, dir.Path("odd\r\nX-Injected: 1/gallery.cgi"));
  ASSERT_EQ(sink.writes.size(), 1u);
  const std::string& out = sink.writes[0];
  std::string status_line = out.substr(0, out.find("\r\n"));
  EXPECT_EQ(status_line, "Status: 500 Cannot open file " + dir.path() +
                             "/odd  X-Injected: 1/gallery.ini");
  // The page itself keeps the message as it is, escaped for HTML.
  EXPECT_NE(out.find("Message: Cannot open file " + dir.path() +
                     "/odd\r\nX-Injected: 1/gallery.ini<br>"),
            std::string::npos);
}

}  // namespace
}  // namespace gallery
