// The tag handlers of the list and picture templates. A tag whose name no
// handler knows leaves its replacement empty and so vanishes from the page.
//
// Outside text (host, script name, PATH_INFO) goes into the page through
// the escaping helpers; the banner and the caption files are the site's own
// HTML and go in as they are.
#include <optional>

#include "gallery/Zorvane_main.h"
#include "gallery/banner.h"
#include "gallery/links.h"
#include "gallery/picture_path.h"
#include "gallery/template_tags.h"
#include "runtime/errors.h"
#include "runtime/escaping.h"
#include "runtime/file_io.h"
#include "runtime/log.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

// The list page number the visitor asked for, by the number rule; nothing
// when `p` is missing or no number, or when the query string cannot be
// decoded, which a visitor can always cause and which only means that no
// page was asked for.
std::optional<int32_t> RequestedPage(TWebRequest& request) {
  std::string field;
  try {
    field = request.QueryField("p");
  } catch (const Exception&) {
    return std::nullopt;
  }
  return ParseInteger(field);
}

}  // namespace

void TwmVelmo::PageProducerListHTMLTag(TPageProducer& /*Sender*/, TTag /*Tag*/,
                                       const std::string& TagString,
                                       const Lines& /*TagParams*/,
                                       std::string& ReplaceText) {
  if (!SameTextIgnoringCase(TagString, kFileListTag)) return;
  // A page that cannot be shown (no or a bad `p`, an unreadable query
  // string, a page below 1 or a table that fails for it) gives page 1
  // instead; only a failure of page 1 itself reaches the error page. The
  // fallback is for the gallery's own failures: running out of memory is
  // no reason to show another page.
  std::optional<std::string> table;
  if (const std::optional<int32_t> page = RequestedPage(*Request())) {
    try {
      table = BuildImageTable(PicFilePath, *page);
    } catch (const Exception&) {
    }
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
  if (SameTextIgnoringCase(TagString, kPictureTag)) {
    const std::string path_info = request.PathInfo();
    std::string element;
    if (FileInsideFolder(PicFilePath, path_info)) {
      element = "<img src=\"";
      SiteLinks::ForRequest(request, PicURLPath).AppendPictureAtPath(element, path_info);
      element += "\" width=\"" + std::to_string(MainX) + "\" height=\"" +
                 std::to_string(MainY) + "\">";
    } else {
      element = "Invalid Picture Name";
      // A visitor's wrong name is no fault; a picture folder that cannot
      // be used refuses every picture, and only the log can say why.
      if (!PicFilePath.empty()) {
        if (const std::string problem = FolderProblem(PicFilePath); !problem.empty()) {
          LogLine("picture folder " + PicFilePath + " cannot be used: " + problem);
        }
      }
    }
    ReplaceText = Banner() + element;
  } else if (SameTextIgnoringCase(TagString, kExtraTextTag)) {
    std::optional<std::string> caption =
        FileInsideFolder(PicFilePath, ReplaceLastThree(request.PathInfo(), "html"));
    // A caption that exists but cannot be read fails the page (LoadText
    // throws EFOpenError) rather than hiding the fault from the site owner.
    if (caption) ReplaceText = JoinedLines(LoadText(*caption));
  } else if (SameTextIgnoringCase(TagString, kMainListTag)) {
    ReplaceText = SiteLinks::ForRequest(request, PicURLPath).ListPage(RequestedPage(request));
  }
}

}  // namespace gallery
