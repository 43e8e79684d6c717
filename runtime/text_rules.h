// The text rules that settings, captions and page numbers share: how a file
// becomes lines, how lines become text again, how a list splits into items,
// how a name=value entry is found and which texts are integers.
#ifndef GALLERY_RUNTIME_TEXT_RULES_H_
#define GALLERY_RUNTIME_TEXT_RULES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gallery {

using Lines = std::vector<std::string>;

// Line rule: a line runs to the next CR, LF or NUL byte or to the end of the
// data; after it one CR and then one LF are skipped. A NUL byte ends the
// text. A line end at the very end adds no empty line, so "" gives no lines
// and "a\n\rb" gives "a", "", "b".
//
// Hands out the lines of `data` one by one, as views into it, so that text
// of any size is walked without a copy of each line. `data` must outlive the
// reader and the lines.
class LineReader {
 public:
  explicit LineReader(std::string_view data) noexcept : data_(data) {}
  // The next line, or nullopt after the last.
  std::optional<std::string_view> Next() noexcept;

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// The lines of `data` by the line rule, as a list.
Lines SplitLines(std::string_view data);

// Item rule: the items of `text` are the runs between one `separator` and
// the next, empty ones included, nothing trimmed: "a,,b" gives "a", "" and
// "b", and "" gives one empty item. Lists in settings and headers (PicTypes,
// If-None-Match, FCGI_WEB_SERVER_ADDRS) split at ",", paths at "/".
//
// Hands out the items one by one, as views into `text`, which must outlive
// the reader and the items.
class ItemReader {
 public:
  ItemReader(std::string_view text, char separator) noexcept
      : text_(text), separator_(separator) {}
  // The next item, or nullopt after the last.
  std::optional<std::string_view> Next() noexcept;

 private:
  std::string_view text_;
  char separator_;
  size_t start_ = 0;
};

// The whole file at `path`. Throws EFOpenError ("Cannot open file <path>")
// when it cannot be opened or read.
std::string LoadText(const std::string& path);

// Joining rule: every line followed by CR LF, the last one included.
std::string JoinLines(const Lines& lines);

// JoinLines(SplitLines(data)), in one pass and one allocation: memory in
// proportion to the text, whatever its lines (a caption of nothing but line
// feeds costs twice its size, not a string for every line).
std::string JoinedLines(std::string_view data);

// True when `a` and `b` have the same length and are equal with the ASCII
// letters folded to one case. Other bytes must match exactly.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) noexcept;

// True when `text` starts with `prefix` by SameTextIgnoringCase.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) noexcept;

// Entry rule: the value (text after the first "=") of the first line whose
// name (text before the first "=") equals `key` ignoring ASCII case. Nothing
// is trimmed. Lines without "=" never match; no match gives empty text.
std::string_view ValueOf(const Lines& lines, std::string_view key) noexcept;

// ValueOf(SplitLines(text), key), walking the text in place: a settings file
// of any size is read without a string for each of its lines. The value
// points into `text`.
std::string_view ValueInText(std::string_view text, std::string_view key) noexcept;

// The value ValueInText gives, or nullopt when no line is an entry for `key`:
// tells a missing entry from one with an empty value ("PicFilePath=").
std::optional<std::string_view> EntryInText(std::string_view text,
                                            std::string_view key) noexcept;

// Number rule: leading spaces (byte 32 only), then either an optional sign
// and decimal digits within the signed 32-bit range, or one of the
// prefixes "$", "x", "X", "0x", "0X" and hexadecimal digits whose value fits
// in 32 bits (read as signed, so $FFFFFFFF is -1); nothing may follow the
// digits. Returns nullopt for every other text.
std::optional<int32_t> ParseInteger(std::string_view text) noexcept;

// Appends `text` with every control byte (0 to 31, and 127) replaced by a
// space, for a place that must stay one line: a header line, where a CR or
// LF would start a header of the text's choosing, or a log line. The text
// may hold a file name from disk.
void AppendAsOneLine(std::string& out, std::string_view text);

// All of `text` but its last three bytes (none of it when it is shorter),
// then `ending`. How the gallery names a file's companions: gallery.cgi has
// its settings in gallery.ini, beach.jpg its caption in beach.html. Only the
// length counts, so gallery.pl gives galleryini.
std::string ReplaceLastThree(std::string_view text, std::string_view ending);

}  // namespace gallery

#endif  // GALLERY_RUNTIME_TEXT_RULES_H_
