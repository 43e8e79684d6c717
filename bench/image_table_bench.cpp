// Time per BuildImageTable call over folders of 1,000 to 100,000 pictures,
// for the first and the last page. The whole call is measured: listing the
// folder, sorting, the thumbnail tests and the markup.
#include <benchmark/benchmark.h>

#include "bench/bench_gallery.h"
#include "gallery/Zorvane_main.h"

namespace gallery::bench {
namespace {

void BuildImageTable(benchmark::State& state) {
  const BenchGallery gallery = PrepareGallery(static_cast<int>(state.range(0)));
  const bool last = state.range(1) != 0;
  TwmVelmo module(gallery.executable_path);
  BenchRequest request;
  module.AttachRequest(&request);
  const int32_t page = last ? gallery.LastPage() : 1;

  size_t bytes = 0;
  for (auto _ : state) {
    std::string table = module.BuildImageTable(module.PicFilePath, page);
    bytes = table.size();
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations() * gallery.pictures);
  state.SetLabel(last ? "last page" : "page 1");
  state.counters["fragment_bytes"] = static_cast<double>(bytes);
  // The process's peak so far: it only grows from one benchmark to the
  // next, so image_table_peak gives the figure for a single call.
  state.counters["process_maxrss_kB"] = static_cast<double>(PeakResidentKb());
}

BENCHMARK(BuildImageTable)
    ->ArgNames({"pictures", "last"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace gallery::bench

BENCHMARK_MAIN();
