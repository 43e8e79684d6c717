// The site a test asks the gallery about, described once: the host and
// script name a web server passes with every request, and the picture URL
// and sizes the settings file gives. Requests, settings files and the
// expected pages (expected_pages.h) are all made from one Site, so that
// what a test asks for and what it expects cannot drift apart.
#ifndef GALLERY_TESTS_SUPPORT_SITE_H_
#define GALLERY_TESTS_SUPPORT_SITE_H_

#include <map>
#include <string>
#include <string_view>

namespace gallery::testing {

// The variables of a request, as a web server passes them to a CGI program.
using Env = std::map<std::string, std::string>;

// What the links and sizes of a page are made of.
struct Site {
  // The start of every absolute address: "http://", or "https://" for a
  // request that came over TLS.
  std::string scheme = "http://";
  std::string host = "example.org:8080";
  std::string script = "/cgi-bin/gallery.cgi";
  std::string pictures_url = "/pictures";
  int small_x = 80;
  int small_y = 60;
  int main_x = 640;
  int main_y = 480;
  // The album the page belongs to, as a path from the picture folder
  // ("2024/alps"), or empty for the picture folder itself: list pages,
  // picture pages and thumbnail sources then lie inside it.
  std::string album{};
};

// The default site with its pages in `album`.
Site InAlbum(std::string album);

// A GET request for `path_info` and `query` to `site`'s host and script,
// with the SERVER_PROTOCOL that makes the gallery write a header block, and
// HTTPS=on when the site's scheme is "https://".
Env Request(std::string_view path_info, std::string_view query = {},
            const Site& site = Site());

// A settings file naming the folder `pictures`, `images_page` pictures to a
// list page, `pics_row` to a row, and `site`'s picture URL and sizes.
std::string SettingsText(std::string_view pictures, int images_page, int pics_row,
                         const Site& site = Site());

}  // namespace gallery::testing

#endif  // GALLERY_TESTS_SUPPORT_SITE_H_
