// Peak memory of one BuildImageTable call: one call per process, so that
// ru_maxrss is not raised by an earlier, larger run.
//
//   image_table_peak PICTURES first|last
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_gallery.h"
#include "gallery/Zorvane_main.h"

int main(int argc, char** argv) {
  using namespace gallery::bench;
  if (argc != 3 || (std::strcmp(argv[2], "first") != 0 &&
                    std::strcmp(argv[2], "last") != 0)) {
    std::fprintf(stderr, "usage: %s PICTURES first|last\n", argv[0]);
    return 2;
  }
  const BenchGallery gallery = PrepareGallery(std::atoi(argv[1]));
  const bool last = std::strcmp(argv[2], "last") == 0;
  gallery::TwmVelmo module(gallery.executable_path);
  BenchRequest request;
  module.AttachRequest(&request);

  const long before = PeakResidentKb();
  const std::string table =
      module.BuildImageTable(module.PicFilePath, last ? gallery.LastPage() : 1);
  const long after = PeakResidentKb();
  std::printf("pictures=%-7d page=%-5s fragment_bytes=%-7zu maxrss_before_kB=%-6ld "
              "maxrss_after_kB=%-6ld call_peak_kB=%ld\n",
              gallery.pictures, argv[2], table.size(), before, after,
              after - before);
  return 0;
}
