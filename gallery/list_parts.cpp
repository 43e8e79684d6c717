#include "gallery/list_parts.h"

#include <algorithm>

#include "runtime/escaping.h"

namespace gallery {
namespace {

void AppendPageLink(std::string& out, const SiteLinks& links, int32_t page,
                    std::string_view text, std::string_view rel, bool current) {
  out += "<a href=\"";
  out += links.ListPage(page);
  out += '"';
  if (!rel.empty()) {
    out += " rel=\"";
    out += rel;
    out += '"';
  }
  if (current) out += " aria-current=\"page\"";
  out += '>';
  out += text;
  out += "</a>";
}

}  // namespace

void AppendFigureImage(std::string& out, const SiteLinks& links, std::string_view name,
                       bool thumbnail, std::string_view alt, const ImageTableLayout& layout) {
  out += "<img src=\"";
  links.AppendPictureSource(out, name, thumbnail);
  out += "\" alt=\"";
  AppendHtmlEscaped(out, alt);
  out += "\" width=\"";
  out += std::to_string(layout.small_x);
  out += "\" height=\"";
  out += std::to_string(layout.small_y);
  out += "\" loading=\"lazy\" decoding=\"async\">";
}

std::string PageBar(const ShownPage& shown, const SiteLinks& links) {
  const int32_t page = shown.page;
  const int32_t pages = shown.pages;
  // The window is centred on the shown page where the ends allow it.
  int32_t first = std::max(1, page - kPageBarWindow / 2);
  const int32_t last = std::min(pages, first + kPageBarWindow - 1);
  first = std::max(1, last - kPageBarWindow + 1);

  std::string bar = "<nav class=\"gallery-pages\" aria-label=\"Pages\">";
  if (page > 1) {
    AppendPageLink(bar, links, 1, "First", "first", false);
    AppendPageLink(bar, links, page - 1, "Previous", "prev", false);
  }
  for (int32_t i = first; i <= last; ++i) {
    AppendPageLink(bar, links, i, std::to_string(i), "", i == page);
  }
  if (page < pages) {
    AppendPageLink(bar, links, page + 1, "Next", "next", false);
    AppendPageLink(bar, links, pages, "Last", "last", false);
  }
  bar += "</nav>";
  return bar;
}

std::string Thumbnails(SiteReader& reader, PictureList& names, const ShownPage& shown,
                       const std::string& picture_folder,
                       const ImageTableLayout& layout, const SiteLinks& links) {
  const auto count = static_cast<int64_t>(names.size());
  const int64_t first = std::min<int64_t>(
      (int64_t{shown.page} - 1) * layout.images_page, count);
  const int64_t end = std::min<int64_t>(int64_t{shown.page} * layout.images_page, count);
  if (first >= end) return std::string(kNoThumbnails);
  names.OrderRange(static_cast<size_t>(first), static_cast<size_t>(end));

  const std::string page_text = std::to_string(shown.page);
  ThumbnailFinder thumbnails(reader, picture_folder);
  std::string out;
  for (int64_t pos = first; pos < end; ++pos) {
    const std::string_view name = names[static_cast<size_t>(pos)];
    out += "<figure><a href=\"";
    links.AppendPicturePage(out, name, page_text);
    out += "\">";
    AppendFigureImage(out, links, name, thumbnails.Has(name), name, layout);
    out += "</a><figcaption>";
    AppendHtmlEscaped(out, name);
    out += "</figcaption></figure>\n";
  }
  return out;
}

}  // namespace gallery
