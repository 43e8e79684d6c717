// The table of tags: which template knows which tag. And the list
// template's page fallback: a page that cannot be shown gives page 1, but
// only for the gallery's own failures.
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
  // Names other than these two read as an empty string, so the page is built from a known host and
  // script name and nothing else.
  std::string Variable(std::string_view name) const override {
    if (name == "HTTP_HOST") return "example.org:8080";
    if (name == "SCRIPT_NAME") return "/cgi-bin/gallery.cgi";
    return {};
  }
  std::string ServerVariable(std::string_view) const override { return {}; }
  MethodType Method() const override { return MethodType::mtGet; }
  // Fails whatever field is asked for. With own_failure_ true it throws the gallery's own
  // Exception of kind kEConvertError, otherwise std::bad_alloc, which the page fallback must not
  // swallow.
  std::string QueryField(std::string_view) override {
    if (own_failure_) throw Exception(kEConvertError, "Invalid URL encoded character");
    throw std::bad_alloc();
  }

 private:
  bool own_failure_;
};

TEST(TagTable, EachTemplateKnowsItsOwnTagsInAnyLetterCase) {
  constexpr PageTemplate kList = PageTemplate::kList;
  constexpr PageTemplate kPicture = PageTemplate::kPicture;
  // Each row gives a tag name and whether the list and the picture template know it. "banner" is
  // true for both and "caption" for neither; "filelist " with its trailing blank must stay
  // unknown, so names are matched whole and untrimmed.
  const struct {
    const char* name;
    bool list;
    bool picture;
  } cases[] = {
      {"filelist", true, false},  {"FileList", true, false},
      {"picture", false, true},   {"EXTRATEXT", false, true},
      {"mainlist", false, true},  {"banner", true, true},
      {"count", true, true},      {"page", true, false},
      {"pagecount", true, false}, {"PrevPage", true, false},
      {"nextpage", true, false},  {"pagebar", true, false},
      {"thumbnails", true, false}, {"name", false, true},
      {"pictureurl", false, true}, {"prev", false, true},
      {"next", false, true},      {"index", false, true},
      {"albums", true, false},    {"AlbumPath", true, true},
      {"title", false, true},     {"TITLE", false, true},
      {"albumname", true, true},  {"AlbumName", true, true},
      {"Image", false, true},      {"preview", false, true},
      {"PreviewURL", false, true},
      // Unknown names, and names that only start or end like a known one.
      {"caption", false, false},  {"", false, false},
      {"album", false, false},    {"titles", false, false},
      {"pages", false, false},    {"file", false, false},
      {"filelist ", false, false}, {"LINK", false, false},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
  for (const auto& c : cases) {
    EXPECT_EQ(TwmVelmo::KnowsTag(kList, c.name), c.list) << c.name;
    EXPECT_EQ(TwmVelmo::KnowsTag(kPicture, c.name), c.picture) << c.name;
  }
}

class TagHandlersTest : public ::testing::Test {
 protected:
  // Two pictures at ImagesPage=1 make two pages, so page 1 has another page to link to. Without
  // the second picture the first test would have no link to look for.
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
  // The module gets a pointer to a request on the stack, which must stay alive until Content()
  // returns.
  module.AttachRequest(&request);
  const std::string page = module.PageProducerList.Content();
  // In the page bar the page being shown is plain text and others are links: "[1]" followed by a
  // link means page 1 was shown.
  EXPECT_NE(page.find("<p>Page: [1][<a href="), std::string::npos) << page;
}

TEST_F(TagHandlersTest, RunningOutOfMemoryIsNotTurnedIntoPageOne) {
  TwmVelmo module(dir_.Path("gallery.cgi"));
  FailingQueryRequest request(/*own_failure=*/false);
  module.AttachRequest(&request);
  // A handler that caught every exception around the page lookup would return page 1 here and fail
  // this test.
  EXPECT_THROW(module.PageProducerList.Content(), std::bad_alloc);
}

}  // namespace
}  // namespace gallery
