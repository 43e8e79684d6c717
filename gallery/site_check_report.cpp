/*
 * Builds the closing line and exit status of a report from the counters and first failures that
 * earlier CheckReport calls left, so Finish belongs after the last finding. The text helpers keep
 * each finding on one line.
 */
#include "gallery/site_check_report.h"

#include "runtime/ascii.h"

namespace gallery {
namespace {

void AppendHexEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += UpperHexDigit(byte >> 4u);
  out += UpperHexDigit(byte);
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Where char is signed, bytes from 128 up would be negative, pass the test for below 32 and be
    // escaped, spoiling UTF-8 names.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      AppendHexEscape(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // A backslash in the text is doubled to tell it from an escape: a newline shows as \x0A, those
    // four characters typed out as \\x0A.
    if (c == '"' || c == '\\') out += '\\';
    out += Printable(std::string_view(&c, 1));
  }
  return out + "\"";
}

std::string Count(size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

int CheckReport::Finish(std::string_view program) {
  std::string last = std::string(program) + " --check: ";
  if (!list_failure_ && !picture_failure_ && hidden_ > 0) {
    last += "both pages can be served, but not every picture is shown (" +
            Count(hidden_, "error", "errors");
    if (warnings_ > 0) last += ", " + Count(warnings_, "warning", "warnings");
    last += ")";
  } else if (!list_failure_ && !picture_failure_) {
    last += "both pages can be served";
    if (warnings_ > 0) last += ", with " + Count(warnings_, "warning", "warnings");
  } else if (list_failure_ && picture_failure_) {
    last += "neither page can be served: ";
    // A reason shared by both pages, as BothPagesFail records on a fresh report, is given once.
    last += *list_failure_ == *picture_failure_
                ? *list_failure_
                : "the list page: " + *list_failure_ + "; the picture page: " +
                      *picture_failure_;
  } else if (list_failure_) {
    last += "the list page cannot be served: " + *list_failure_;
  } else {
    last += "the picture page cannot be served: " + *picture_failure_;
  }
  out_ += Printable(last);
  out_ += '\n';
  // Warnings alone leave the status 0.
  return list_failure_ || picture_failure_ || hidden_ > 0 ? 1 : 0;
}

}  // namespace gallery
