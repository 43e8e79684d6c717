// The picture folders the benchmarks run over, and a request to answer
// with. The folders are made once under /tmp and kept, since making
// 150,000 files takes longer than measuring them.
#ifndef GALLERY_BENCH_BENCH_GALLERY_H_
#define GALLERY_BENCH_BENCH_GALLERY_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/web_request.h"

namespace gallery::bench {

// The ImagesPage that bench/bench_folders.py writes into gallery.ini.
inline constexpr int32_t kImagesPage = 20;

struct BenchGallery {
  std::string executable_path;  // gallery.cgi in the folder (need not exist)
  int pictures = 0;

  int32_t LastPage() const { return (pictures + kImagesPage - 1) / kImagesPage; }
};

// A folder /tmp/gallery-bench-UID/N holding gallery.ini and pics/ with
// `pictures` empty files (names of the usual camera kind, .jpg, .JPG and
// .gif mixed), every other one with a file in pics/thumbnails. Made on
// first use by bench/bench_folders.py, which bench/run makes its folders
// with too. Exits the process when it cannot be made.
BenchGallery PrepareGallery(int pictures);

// The folder bench/bench_folders.py makes for `argument` ("albums:3000":
// /tmp/gallery-bench-UID/albums-3000), made on first use. Exits the
// process when it cannot be made.
std::string PrepareFolder(std::string_view argument);

// The request a list page arrives with: no PATH_INFO unless `path_info`
// is set.
class BenchRequest : public TWebRequest {
 public:
  std::string path_info;

  std::string Variable(std::string_view name) const override;
  std::string ServerVariable(std::string_view) const override { return {}; }
  MethodType Method() const override { return MethodType::mtGet; }
  std::string QueryField(std::string_view) override { return {}; }
};

// The process's peak resident size so far, in kilobytes.
long PeakResidentKb();

}  // namespace gallery::bench

#endif  // GALLERY_BENCH_BENCH_GALLERY_H_
