/*
 * Turns picture jobs and their results into text and back. AppendJob writes a job as four
 * NUL-ended fields, which ReadJobs takes apart again. ResultLine writes the index, an outcome word
 * and free text, which ReadResultLine splits at the first two spaces.
 */
#include "gallery/picture_batch.h"

#include <charconv>
#include <system_error>

#include "gallery/picture_store.h"

namespace gallery {
namespace {

// Indexed by the value of JobOutcome in both directions, so the order here must match that enum.
constexpr std::string_view kOutcomeWords[] = {"made", "not-kept", "unreadable",
                                              "too-many-pixels", "dates-not-recorded"};

template <typename Number>
bool ReadNumber(std::string_view text, Number& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The number must fill the whole text: "12x" stops at the x and is refused, as is a value too
  // large for the type.
  return !text.empty() && error == std::errc() && stop == end;
}

bool ReadSide(std::string_view text, int& side) {
  return ReadNumber(text, side) && side >= 1 && side <= kLargestBoxSide;
}

}  // namespace

void AppendJob(std::string& out, const PictureJob& job) {
  for (const std::string_view field :
       {std::string_view(job.path), std::string_view(job.store)}) {
    out.append(field);
    out += '\0';
  }
  out += std::to_string(job.width);
  out += '\0';
  out += std::to_string(job.height);
  out += '\0';
}

std::optional<std::vector<PictureJob>> ReadJobs(std::string_view text) {
  std::vector<PictureJob> jobs;
  while (!text.empty()) {
    std::string_view fields[4];
    for (std::string_view& field : fields) {
      const size_t end = text.find('\0');
      // A field without its closing NUL, as in a list cut short, refuses the whole list, jobs
      // already read included.
      if (end == std::string_view::npos) return std::nullopt;
      field = text.substr(0, end);
      text.remove_prefix(end + 1);
    }
    PictureJob job{std::string(fields[0]), std::string(fields[1])};
    if (!IsPlainRelativePath(job.path) || !IsPlainRelativePath(job.store) ||
        !ReadSide(fields[2], job.width) || !ReadSide(fields[3], job.height)) {
      return std::nullopt;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::string ResultLine(const JobResult& result) {
  std::string line = std::to_string(result.index);
  line += ' ';
  line += kOutcomeWords[static_cast<int>(result.outcome)];
  line += ' ';
  // Short enough to be written to a pipe in one piece (PIPE_BUF is 4096
  // at least), which the picture program's workers count on.
  const std::string_view text = std::string_view(result.text).substr(0, kLongestResultText);
  for (const char c : text) {
    // A line break within the text would end the line early and leave the rest to be read as
    // another result.
    line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
  }
  line += '\n';
  return line;
}

std::optional<JobResult> ReadResultLine(std::string_view line) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  JobResult result;
  if (!ReadNumber(line.substr(0, first), result.index)) return std::nullopt;
  const std::string_view word = line.substr(first + 1, second - first - 1);
  bool known = false;
  for (size_t i = 0; i < std::size(kOutcomeWords); ++i) {
    if (word == kOutcomeWords[i]) {
      result.outcome = static_cast<JobOutcome>(i);
      known = true;
    }
  }
  if (!known) return std::nullopt;
  // The text may hold spaces itself: "7 unreadable bad header" gives index 7 and the text "bad
  // header". It may be empty, but the space before it may not be missing.
  result.text = line.substr(second + 1);
  return result;
}

}  // namespace gallery
