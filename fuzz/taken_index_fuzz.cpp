// The index of dates taken (gallery/taken_index.h), a file anyone who may
// write into the picture folder may write, and the EXIF date the picture
// program reads from a photo. The input is the file's bytes.
//
// Checked:
//  - what Parse reads, written again, reads back as the same entries, and
//    its written form is at most the bound plus what the input held past
//    it (every entry's line is the shortest form of its numbers);
//  - every entry's name is not empty and holds no "\n" or NUL, names are
//    in byte order and each once, and each date taken is within the range
//    whose nanoseconds fit in 64 bits;
//  - TakenNs of an entry's own size and time gives its date in
//    nanoseconds, and nothing at another size;
//  - an EXIF date read from the input's front falls at the time of day
//    its text gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "gallery/taken_index.h"

namespace {

using gallery::fuzz::Quoted;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const gallery::TakenIndex index = gallery::TakenIndex::Parse(std::string(text));
  const std::string written = index.Serialize();
  FUZZ_CHECK(gallery::TakenIndex::Parse(written).entries() == index.entries(),
             "\"" + Quoted(text) + "\" written as \"" + Quoted(written) +
                 "\", which reads otherwise");
  FUZZ_CHECK(written.size() <= std::max<size_t>(size, 8),
             "\"" + Quoted(text) + "\" written longer, as \"" + Quoted(written) + "\"");
  const std::string* previous = nullptr;
  for (const gallery::TakenEntry& entry : index.entries()) {
    FUZZ_CHECK(!entry.name.empty() &&
                   entry.name.find_first_of(std::string_view("\n\0", 2)) == std::string::npos,
               "\"" + Quoted(text) + "\" gave the name \"" + Quoted(entry.name) + "\"");
    FUZZ_CHECK(previous == nullptr || *previous < entry.name,
               "\"" + Quoted(text) + "\" gave names out of order or twice");
    previous = &entry.name;
    FUZZ_CHECK(entry.size >= 0, "\"" + Quoted(text) + "\" gave a negative size");
    if (entry.taken_s) {
      FUZZ_CHECK(*entry.taken_s >= -9'000'000'000 && *entry.taken_s <= 9'000'000'000,
                 "\"" + Quoted(text) + "\" gave the date " + std::to_string(*entry.taken_s));
    }
    FUZZ_CHECK(index.TakenNs(entry.name, entry.size, entry.mtime_ns) ==
                   (entry.taken_s ? std::optional<int64_t>(*entry.taken_s * 1'000'000'000)
                                  : std::nullopt),
               "\"" + Quoted(text) + "\": " + Quoted(entry.name) + " not found as read");
    FUZZ_CHECK(!index.TakenNs(entry.name, entry.size + 1, entry.mtime_ns),
               "\"" + Quoted(text) + "\": " + Quoted(entry.name) + " found at another size");
  }

  if (const auto seconds = gallery::ParseExifDate(text)) {
    const int64_t of_day = ((*seconds % 86400) + 86400) % 86400;
    const std::string_view clock = text.substr(11, 8);
    const int64_t expected = ((clock[0] - '0') * 10 + (clock[1] - '0')) * 3600 +
                             ((clock[3] - '0') * 10 + (clock[4] - '0')) * 60 +
                             (clock[6] - '0') * 10 + (clock[7] - '0');
    FUZZ_CHECK(of_day == expected % 86400,
               "\"" + Quoted(text) + "\" read as " + std::to_string(*seconds) +
                   ", another time of day");
  }
  return 0;
}
