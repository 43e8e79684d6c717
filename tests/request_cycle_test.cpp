// The request cycle answered in-process, with the request built by the test
// and the response captured write by write.
#include "app/request_cycle.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <string>
#include <string_view>

#include "runtime/log.h"
#include "tests/support/answered.h"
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

// A request whose reads of PATH_INFO fail for want of memory the first
// `failures` times, each after writing `log_first` to the log when given.
class FailingSource : public MapSource {
 public:
  FailingSource(Env env, int failures, std::string log_first = {})
      : MapSource(std::move(env)), failures_(failures), log_first_(std::move(log_first)) {}

  std::optional<std::string> Variable(const std::string& name) const override {
    if (name == "PATH_INFO" && failures_ > 0) {
      --failures_;
      if (!log_first_.empty()) LogLine(log_first_);
      throw std::bad_alloc();
    }
    return MapSource::Variable(name);
  }

 private:
  mutable int failures_;
  std::string log_first_;
};

using testing::Answered;
using testing::AnswerInProcess;

// A worker that runs out of memory lets go of everything it keeps. A
// request that left no trace yet is answered again afresh, as a process
// keeping nothing answers it; one that cannot be, even afresh, gets the
// page and the log line that process gives, and the worker is to end.
TEST(RequestCycle, AWorkerOutOfMemoryLetsGoOfWhatItKeepsAndAnswersAfresh) {
  testing::TempDir dir;
  testing::WriteSmallSite(dir, "<p>list</p>", "<p>picture</p>", testing::Site());
  const std::string exe = dir.Path("gallery.cgi");
  const Env env{{"SERVER_PROTOCOL", "HTTP/1.1"}, {"PATH_INFO", "/list"}};
  testing::WaitOutRacyWindow({&dir});
  const std::string normal = testing::OkHeader(11) + "<p>list</p>";
  const auto as_cgi = [&](int failures, const std::string& log_first) {
    FailingSource failing(env, failures, log_first);
    return AnswerInProcess(failing, exe, nullptr);
  };
  const Answered failure = as_cgi(1, "");
  ASSERT_TRUE(failure.log.ends_with(": std::bad_alloc\n")) << failure.log;
  const std::string program = failure.log.substr(0, failure.log.find(": ") + 2);
  const std::string let_go = program +
                             "out of memory (std::bad_alloc): everything kept between requests "
                             "let go; answering afresh\n";

  enum Expected { kNormal, kAsCgi, kAnError };
  struct Case {
    const char* title;
    bool kept_before;
    int failures;
    std::string log_first;
    Expected expected;
    bool exhausted;
  };
  const Case cases[] = {
      {"something kept, one failure", true, 1, "", kNormal, false},
      {"something kept, failing afresh too", true, INT_MAX, "", kAsCgi, true},
      {"nothing kept", false, 1, "", kAsCgi, true},
      // Answered again, it would log its line again: an error page it gets.
      {"something kept, a line logged before the failure", true, 1, "a line of the request's",
       kAnError, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    KeptBetweenRequests kept;
    if (c.kept_before) {
      MapSource first(env);
      ASSERT_EQ(AnswerInProcess(first, exe, &kept).bytes, normal);
      ASSERT_FALSE(kept.Empty());
    }
    FailingSource failing(env, c.failures, c.log_first);
    const Answered answered = AnswerInProcess(failing, exe, &kept);
    const Answered cgi = as_cgi(c.failures, c.log_first);
    switch (c.expected) {
      case kNormal:
        EXPECT_EQ(answered.bytes, normal);
        EXPECT_EQ(answered.log, let_go);
        break;
      case kAsCgi:
        EXPECT_EQ(answered.bytes, cgi.bytes);
        EXPECT_EQ(answered.log, (c.kept_before ? let_go : "") + cgi.log);
        break;
      case kAnError:
        EXPECT_TRUE(answered.bytes.starts_with("Status: 500 ")) << answered.bytes;
        EXPECT_EQ(answered.log, program + c.log_first + "\n" + program + "std::bad_alloc\n");
        break;
    }
    EXPECT_EQ(kept.exhausted, c.exhausted);
    // Everything kept is let go of, and only an answer afresh keeps again.
    EXPECT_EQ(kept.Empty(), c.expected != kNormal);
    MapSource next(env);
    EXPECT_EQ(AnswerInProcess(next, exe, &kept).bytes, normal);
  }
}

}  // namespace
}  // namespace gallery
