/*
 * Builds the list page's HTML fragments and returns them as strings. Both page bars run through
 * Bar and differ only in their start tag and in the function that gives a page's address.
 * Thumbnails and AlbumCovers follow one path: find the positions on the shown page, put just that
 * range in order, then read the names by position and write a figure for each, with
 * AppendFigureImage for the image. The ordering has to come before the reading, or the page would
 * show the wrong entries.
 */
#include "gallery/list_parts.h"

#include <algorithm>

#include "gallery/albums.h"
#include "runtime/escaping.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

// The address of a bar's page.
using PageAddress = std::string (*)(const SiteLinks& links, int32_t page);

// These two give the SiteLinks members one plain signature, so that Bar can take either as a
// PageAddress.
std::string PicturesPage(const SiteLinks& links, int32_t page) { return links.ListPage(page); }
std::string CardsPage(const SiteLinks& links, int32_t page) { return links.AlbumCardPage(page); }

// The address comes from SiteLinks already escaped for a quoted attribute. `text` and `rel` are
// written as they are, so they must be fixed words or digits, never outside text.
void AppendPageLink(std::string& out, const SiteLinks& links, PageAddress address,
                    int32_t page, std::string_view text, std::string_view rel, bool current) {
  out += "<a href=\"";
  out += address(links, page);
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

// A bar of `shown`'s pages after `open`, the <nav> start tag: see PageBar.
std::string Bar(const ShownPage& shown, std::string_view open, const SiteLinks& links,
                PageAddress address) {
  const int32_t page = shown.page;
  const int32_t pages = shown.pages;
  // The window is centred on the shown page where the ends allow it.
  int32_t first = std::max(1, page - kPageBarWindow / 2);
  // Near the last page this cuts the window short, and the next line moves its start back to fill
  // it again. With a window of 7, page 19 of 20 first gives 16 to 20, then 14 to 20; page 10 gives
  // 7 to 13 and page 1 gives 1 to 7. With fewer pages than the window, the start stops at 1.
  const int32_t last = std::min(pages, first + kPageBarWindow - 1);
  first = std::max(1, last - kPageBarWindow + 1);

  std::string bar(open);
  if (page > 1) {
    AppendPageLink(bar, links, address, 1, "First", "first", false);
    AppendPageLink(bar, links, address, page - 1, "Previous", "prev", false);
  }
  // With no pages at all, `last` is 0 and the loop writes nothing.
  for (int32_t i = first; i <= last; ++i) {
    AppendPageLink(bar, links, address, i, std::to_string(i), "", i == page);
  }
  if (page < pages) {
    AppendPageLink(bar, links, address, page + 1, "Next", "next", false);
    AppendPageLink(bar, links, address, pages, "Last", "last", false);
  }
  bar += "</nav>";
  return bar;
}

}  // namespace

// Each piece of text after the first begins with the quote that closes the attribute before it, so
// an attribute put in between must keep to that pattern.
void AppendFigureImage(std::string& out, const SiteLinks& links, std::string_view name,
                       ThumbnailSource source, std::optional<bool> kept_2x,
                       std::string_view alt, const ImageTableLayout& layout) {
  out += "<img src=\"";
  links.AppendCellSource(out, name, source);
  // Asks whether there is a value, not whether it is true: false still writes a srcset, whose 2x
  // candidate is then the action's address.
  if (kept_2x) {
    out += "\" srcset=\"";
    links.AppendCellSrcset(out, name, source, *kept_2x);
  }
  out += "\" alt=\"";
  AppendHtmlEscaped(out, alt);
  out += "\" width=\"";
  out += std::to_string(layout.small_x);
  out += "\" height=\"";
  out += std::to_string(layout.small_y);
  out += "\" loading=\"lazy\" decoding=\"async\">";
}

std::string PageBar(const ShownPage& shown, const SiteLinks& links) {
  return Bar(shown, "<nav class=\"gallery-pages\" aria-label=\"Pages\">", links,
             PicturesPage);
}

std::string AlbumPageBar(const ShownPage& shown, const SiteLinks& links) {
  return Bar(shown, "<nav class=\"gallery-album-pages\" aria-label=\"Album pages\">", links,
             CardsPage);
}

std::string Thumbnails(SiteReader& reader, PictureList& names, const ShownPage& shown,
                       const std::string& picture_folder,
                       const ImageTableLayout& layout, const SiteLinks& links) {
  const auto [first, end] = PositionsOnPage(shown.page, layout.images_page,
                                            static_cast<int64_t>(names.size()));
  // Covers an empty list as well as a page with no positions on it; `end` is one past the last
  // position.
  if (first >= end) return std::string(kNoThumbnails);
  names.OrderRange(static_cast<size_t>(first), static_cast<size_t>(end));

  const std::string page_text = std::to_string(shown.page);
  // One finder serves the whole page, since all these pictures lie in the same folder.
  ThumbnailFinder thumbnails(reader, picture_folder, layout.make_thumbnails);
  std::string out;
  for (int64_t pos = first; pos < end; ++pos) {
    const std::string_view name = names[static_cast<size_t>(pos)];
    out += "<figure><a href=\"";
    links.AppendPicturePage(out, name, page_text);
    out += "\">";
    const ThumbnailSource source = thumbnails.Source(name);
    // The name is passed unescaped both as picture name and as alt text; each use applies the
    // escape its own place needs.
    AppendFigureImage(out, links, name, source, thumbnails.Kept2x(name), name, layout);
    out += "</a><figcaption>";
    AppendHtmlEscaped(out, name);
    out += "</figcaption></figure>\n";
  }
  return out;
}

std::string AlbumTrail(std::string_view album, const SiteLinks& links, bool current) {
  if (album.empty()) return {};
  // Counts segments as slashes plus one, so "2024/alps" has depth 2.
  size_t depth = 1;
  for (const char c : album) depth += c == '/' ? 1 : 0;
  // The albums left out of a deep trail: those after the first
  // kTrailHead, up to the last kTrailTail.
  const size_t skip_from = depth > kTrailHead + kTrailTail ? kTrailHead : depth;
  // The skipped positions run from skip_from up to, but not including, skip_to. At depth 20 they
  // are 4 to 7, leaving 0 to 3 and 8 to 19. At depth 16 or less both bounds equal the depth and
  // nothing is skipped.
  const size_t skip_to = depth > kTrailHead + kTrailTail ? depth - kTrailTail : depth;

  std::string trail = "<nav class=\"gallery-albums-path\" aria-label=\"Albums\"><a href=\"";
  links.AppendAlbumList(trail, "");
  trail += "\">Top</a>";
  ItemReader segments(album, '/');
  size_t index = 0;
  while (const std::optional<std::string_view> segment = segments.Next()) {
    // Counted before the skip test, so that skipped segments move the position on too.
    const size_t at = index++;
    if (at >= skip_from && at < skip_to) {
      // Only the first skipped segment writes the dots, so a gap of any length shows them once.
      if (at == skip_from) trail += " / &hellip;";
      continue;
    }
    // Each link leads to the album's path up to the end of its segment.
    const size_t end = static_cast<size_t>(segment->data() - album.data()) + segment->size();
    trail += " / <a href=\"";
    // The segment is a view into `album`, so its distance from the start gives the length of the
    // path. In "2024/alps" the first link gets "2024" (end 4) and the second "2024/alps" (end 9).
    links.AppendAlbumList(trail, album.substr(0, end));
    trail += '"';
    if (current && end == album.size()) trail += " aria-current=\"page\"";
    trail += '>';
    AppendHtmlEscaped(trail, *segment);
    trail += "</a>";
  }
  trail += "</nav>";
  return trail;
}

std::string AlbumCovers(SiteReader& reader, PictureList& albums, const ShownPage& shown,
                        int32_t albums_page, std::string_view album, const std::string& folder,
                        const CoverOf& cover_of, const ImageTableLayout& layout,
                        const SiteLinks& links) {
  const auto [first, end] =
      PositionsOnPage(shown.page, albums_page, static_cast<int64_t>(albums.size()));
  // Returns before the bar as well, so a page without cards yields an empty string and no message.
  if (first < 0 || first >= end) return {};
  albums.OrderRange(static_cast<size_t>(first), static_cast<size_t>(end));
  std::string out;
  for (int64_t pos = first; pos < end; ++pos) {
    const std::string_view name = albums[static_cast<size_t>(pos)];
    // Two paths are kept for a card: this one, from the top of the gallery, is for addresses,
    // while album_folder below is the place on disk. Under "2024" the card "alps" gets
    // "2024/alps"; at the top it gets "alps", without a leading slash.
    std::string path(album);
    if (!path.empty()) path += '/';
    path += name;
    // Built once because the cover and the caption both link to it.
    std::string link;
    links.AppendAlbumList(link, path);

    out += "<figure class=\"gallery-album\">";
    const std::string album_folder = AlbumFolder(folder, name);
    // Without a cover only the image and its link are left out; the caption still leads to the
    // album.
    if (const std::optional<std::string> cover = cover_of(album_folder)) {
      // Made anew for each card, as each cover lies in its own album's folder.
      ThumbnailFinder thumbnails(reader, album_folder, layout.make_thumbnails);
      out += "<a href=\"";
      out += link;
      out += "\">";
      const ThumbnailSource source = thumbnails.Source(*cover);
      // The cover's name is relative to the card's album, so its sources need links made for that
      // album; `links` itself would point into another folder.
      AppendFigureImage(out, links.InAlbum(path), *cover, source, thumbnails.Kept2x(*cover),
                        name, layout);
      out += "</a>";
    }
    out += "<figcaption><a href=\"";
    out += link;
    out += "\">";
    AppendHtmlEscaped(out, name);
    out += "</a></figcaption></figure>\n";
  }
  if (shown.pages > 1) {
    out += AlbumPageBar(shown, links.InAlbum(album));
    out += '\n';
  }
  return out;
}

}  // namespace gallery
