// How `gallery.cgi --check` writes its findings: one line per finding,
// every byte from a file or the folder shown printable, and a last line
// that says which pages can be served and whether every picture is shown.
#ifndef GALLERY_GALLERY_SITE_CHECK_REPORT_H_
#define GALLERY_GALLERY_SITE_CHECK_REPORT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gallery {

// Text from a file or the folder as a report shows it: control bytes as
// \xNN, so that one finding stays one line.
std::string Printable(std::string_view text);

// Printable, in double quotes (a quote or backslash inside escaped), so
// that blanks at either end can be seen.
std::string Quoted(std::string_view text);

// "1 picture", "2 pictures".
std::string Count(size_t n, std::string_view one, std::string_view many);

// The findings so far, for each page the first reason it cannot be
// served, and how many findings keep pictures from being shown.
class CheckReport {
 public:
  explicit CheckReport(std::string& out) : out_(out) {}

  void Ok(std::string_view text) { Line("ok: ", text); }
  void Warning(std::string_view text) {
    ++warnings_;
    Line("warning: ", text);
  }
  // A finding that keeps some picture from being shown, though both pages
  // are served: an "error: " line, and the check fails.
  void Hidden(std::string_view text) {
    ++hidden_;
    Line("error: ", text);
  }
  // Something for the owner to try that the check cannot do itself (open
  // an address through the web server): a "try: " line.
  void Try(std::string_view text) { Line("try: ", text); }
  // A finding that keeps a page from being served; `failure` is what the
  // page's failure says (the error page's message).
  void ListPageFails(std::string_view text, const std::string& failure) {
    Line("error: ", text);
    if (!list_failure_) list_failure_ = failure;
  }
  void PicturePageFails(std::string_view text, const std::string& failure) {
    Line("error: ", text);
    if (!picture_failure_) picture_failure_ = failure;
  }
  void BothPagesFail(std::string_view text, const std::string& failure) {
    ListPageFails(text, failure);
    if (!picture_failure_) picture_failure_ = failure;
  }

  // The last line; returns the exit status: 1 when a page cannot be
  // served or a picture is not shown, else 0.
  int Finish(std::string_view program);

 private:
  void Line(std::string_view kind, std::string_view text) {
    out_ += kind;
    out_ += Printable(text);
    out_ += '\n';
  }

  std::string& out_;
  size_t warnings_ = 0;
  size_t hidden_ = 0;
  std::optional<std::string> list_failure_;
  std::optional<std::string> picture_failure_;
};

}  // namespace gallery

#endif  // GALLERY_GALLERY_SITE_CHECK_REPORT_H_
