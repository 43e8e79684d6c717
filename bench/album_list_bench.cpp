// Time per list page of a picture folder of 3,000 albums of 20 pictures
// each (bench/bench_folders.py albums:3000), the whole page as a request
// makes it: a new module, the settings, the template and every tag. In
// name order and with Order=newest, read afresh (a CGI process) and
// through what a FastCGI worker keeps between requests (a page it has no
// finished answer for, such as one for a new `p`).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_gallery.h"
#include "gallery/Zorvane_main.h"
#include "gallery/kept_site.h"

namespace gallery::bench {
namespace {

void AlbumListPage(benchmark::State& state) {
  const std::string folder = PrepareFolder("albums:3000");
  const bool newest = state.range(0) != 0;
  const bool kept = state.range(1) != 0;
  // newest.ini beside newest.cgi says Order=newest; the program need not
  // exist, only its settings and templates.
  const std::string executable = folder + (newest ? "/newest.cgi" : "/gallery.cgi");
  KeptSite site;
  BenchRequest request;
  request.path_info = "/list";

  size_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<SiteReader> reader;
    if (kept) {
      reader = std::make_unique<KeepingReader>(site);
    } else {
      reader = std::make_unique<DirectReader>();
    }
    TwmVelmo module(executable, *reader);
    module.AttachRequest(&request);
    std::string page = module.PageProducerList.Content();
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.SetLabel(std::string(newest ? "Order=newest" : "name order") +
                 (kept ? ", kept (FastCGI)" : ", afresh (CGI)"));
  state.counters["page_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(AlbumListPage)
    ->ArgNames({"newest", "kept"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gallery::bench

BENCHMARK_MAIN();
