// The tag handlers of the list and picture templates. A tag whose name no
// handler knows leaves its replacement empty and so vanishes from the page.
//
// Outside text (host, script name, PATH_INFO) goes into the page through
// the escaping helpers; the banner and the caption files are the site's own
// HTML and go in as they are.
#include <optional>

#include "gallery/Zorvane_main.h"
#include "gallery/banner.h"
#include "gallery/picture_path.h"
#include "runtime/escaping.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

// The list page number the visitor asked for, by the number rule; throws
// when `p` is missing, no number, or the query string cannot be decoded.
int32_t RequestedPage(TWebRequest& request) {
  return StrToInt(request.QueryField("p"));
}

// "http://" + host + script name: the start of every link back to us.
void AppendScriptUrl(std::string& out, const TWebRequest& request) {
  out += "http://";
  AppendUrlForQuotedAttribute(out, request.Host());
  AppendUrlForQuotedAttribute(out, request.ScriptName());
}

}  // namespace

void TwmVelmo::PageProducerListHTMLTag(TPageProducer& /*Sender*/, TTag /*Tag*/,
                                       const std::string& TagString,
                                       const Lines& /*TagParams*/,
                                       std::string& ReplaceText) {
  if (!SameTextIgnoringCase(TagString, "filelist")) return;
  // Any failure to show the requested page (no or a bad `p`, an unreadable
  // query string, a page the table cannot be built for) shows page 1
  // instead; only a failure of page 1 itself reaches the error page.
  std::optional<std::string> table;
  try {
    table = BuildImageTable(PicFilePath, RequestedPage(*Request()));
  } catch (...) {
  }
  if (!table) table = BuildImageTable(PicFilePath, 1);
  // The banner goes in front of the table within the table's own buffer,
  // which mostly has room to spare: a table of a large folder is hundreds of
  // kilobytes, and joining the two into a new string would copy all of it.
  table->insert(0, Banner());
  ReplaceText = std::move(*table);
}

void TwmVelmo::PageProducerPictureHTMLTag(TPageProducer& /*Sender*/,
                                          TTag /*Tag*/,
                                          const std::string& TagString,
                                          const Lines& /*TagParams*/,
                                          std::string& ReplaceText) {
  TWebRequest& request = *Request();
  if (SameTextIgnoringCase(TagString, "picture")) {
    const std::string path_info = request.PathInfo();
    std::string element;
    if (FileInsideFolder(PicFilePath, path_info)) {
      element = "<img src=\"http://";
      AppendUrlForQuotedAttribute(element, request.Host());
      AppendHtmlEscaped(element, PicURLPath);
      AppendUrlForQuotedAttribute(element, path_info);
      element += "\" width=\"" + std::to_string(MainX) + "\" height=\"" +
                 std::to_string(MainY) + "\">";
    } else {
      element = "Invalid Picture Name";
    }
    ReplaceText = Banner() + element;
  } else if (SameTextIgnoringCase(TagString, "extratext")) {
    std::optional<std::string> caption =
        FileInsideFolder(PicFilePath, ReplaceLastThree(request.PathInfo(), "html"));
    // A caption that exists but cannot be read fails the page (LoadLines
    // throws EFOpenError) rather than hiding the fault from the site owner.
    if (caption) ReplaceText = JoinLines(LoadLines(*caption));
  } else if (SameTextIgnoringCase(TagString, "mainlist")) {
    std::string address;
    AppendScriptUrl(address, request);
    try {
      int32_t page = RequestedPage(request);
      address += "/page?p=" + std::to_string(page);
    } catch (...) {
      address += "/list";
    }
    ReplaceText = address;
  }
}

}  // namespace gallery
