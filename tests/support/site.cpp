/*
 * Turns a Site into the gallery's two inputs, a map of CGI variables and Key=value settings text,
 * touching neither the process environment nor the disk.
 */
#include "tests/support/site.h"

#include <utility>

namespace gallery::testing {

Site InAlbum(std::string album) {
  Site site;
  site.album = std::move(album);
  return site;
}

Env Request(std::string_view path_info, std::string_view query, const Site& site) {
  Env env = {{"SERVER_PROTOCOL", "HTTP/1.1"},    {"REQUEST_METHOD", "GET"},
             {"PATH_INFO", std::string(path_info)}, {"QUERY_STRING", std::string(query)},
             {"HTTP_HOST", site.host},            {"SCRIPT_NAME", site.script}};
  // As Apache and lighttpd say that a request came over TLS.
  if (site.scheme == "https://") env["HTTPS"] = "on";
  return env;
}

std::string SettingsText(std::string_view pictures, int images_page, int pics_row,
                         const Site& site) {
  // Values go in unescaped, one setting to a line, so `pictures` must hold no newline; 12 and 4
  // give "ImagesPage=12" and "PicsRow=4".
  return "PicFilePath=" + std::string(pictures) + "\nPicURLPath=" + site.pictures_url +
         "\nImagesPage=" + std::to_string(images_page) +
         "\nPicsRow=" + std::to_string(pics_row) +
         "\nSmallX=" + std::to_string(site.small_x) +
         "\nSmallY=" + std::to_string(site.small_y) +
         "\nMainX=" + std::to_string(site.main_x) +
         "\nMainY=" + std::to_string(site.main_y) + "\n";
}

}  // namespace gallery::testing
