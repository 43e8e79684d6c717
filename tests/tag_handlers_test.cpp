// The list template's page fallback: a page that cannot be shown gives
// page 1, but only for the gallery's own failures.
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "gallery/Zorvane_main.h"
#include "runtime/errors.h"
#include "runtime/web_request.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expected_pages.h"

namespace gallery {
namespace {

// A request whose query field lookup fails the way the test says.
class FailingQueryRequest : public TWebRequest {
 public:
  explicit FailingQueryRequest(bool own_failure) : own_failure_(own_failure) {}
  std::string Variable(std::string_view name) const override {
    if (name == "HTTP_HOST") return "example.org:8080";
    if (name == "SCRIPT_NAME") return "/cgi-bin/gallery.cgi";
    return {};
  }
  std::string ServerVariable(std::string_view) const override { return {}; }
  MethodType Method() const override { return MethodType::mtGet; }
  std::string QueryField(std::string_view) override {
    if (own_failure_) throw Exception(kEConvertError, "Invalid URL encoded character");
    throw std::bad_alloc();
  }

 private:
  bool own_failure_;
};

class TagHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("pics/a.jpg", "");
    dir_.Write("pics/b.jpg", "");
    dir_.Write("gallery.ini", "PicFilePath=" + dir_.Path("pics") +
                                  "\nPicURLPath=/pictures\nImagesPage=1\n"
                                  "PicsRow=1\nSmallX=80\nSmallY=60\n");
    dir_.Write("listtemplate.html", "<#filelist>");
  }
  testing::TempDir dir_;
};

TEST_F(TagHandlersTest, AQueryStringThatCannotBeDecodedShowsPageOne) {
  TwmVelmo module(dir_.Path("gallery.cgi"));
  FailingQueryRequest request(/*own_failure=*/true);
  module.AttachRequest(&request);
  const std::string page = module.PageProducerList.Content();
  EXPECT_NE(page.find("<p>Page: [1][<a href="), std::string::npos) << page;
}

TEST_F(TagHandlersTest, RunningOutOfMemoryIsNotTurnedIntoPageOne) {
  TwmVelmo module(dir_.Path("gallery.cgi"));
  FailingQueryRequest request(/*own_failure=*/false);
  module.AttachRequest(&request);
  EXPECT_THROW(module.PageProducerList.Content(), std::bad_alloc);
}

}  // namespace
}  // namespace gallery
