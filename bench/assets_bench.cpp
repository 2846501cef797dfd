// Serving the compiled-in front end: every file of the asset table is
// decompressed on each request, so the time per request is the time the page
// waits for its scripts, fonts and WebAssembly. Prints the slowest files, the
// total for one page load (every file once) and the cost of a miss, which
// falls back to the page.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "asset_table.hpp"
#include "assets.hpp"

using Clock = std::chrono::steady_clock;

int main() {
  auto table = vno::packed_assets();
  struct Row {
    std::string path;
    std::size_t size;
    double ms;
  };
  std::vector<Row> rows;
  double total_ms = 0;
  std::size_t total_bytes = 0;
  constexpr int rounds = 5;
  for (const auto& a : table) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
      auto t0 = Clock::now();
      auto r = vno::serve_asset(table, a.path);
      auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (r.status != 200 || r.body.size() != a.size) {
        std::fprintf(stderr, "bad answer for %.*s\n", int(a.path.size()), a.path.data());
        return 1;
      }
      best = std::min(best, ms);
    }
    rows.push_back({std::string(a.path), a.size, best});
    total_ms += best;
    total_bytes += a.size;
  }
  std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.ms > y.ms; });
  std::printf("%zu files, %.1f MB: %.1f ms to serve each once (%.0f MB/s)\n", rows.size(), total_bytes / 1e6,
              total_ms, total_bytes / 1e6 / (total_ms / 1e3));
  for (std::size_t i = 0; i < std::min<std::size_t>(rows.size(), 8); ++i)
    std::printf("  %8.2f ms  %9zu B  %s\n", rows[i].ms, rows[i].size, rows[i].path.c_str());

  constexpr int misses = 2000;
  auto t0 = Clock::now();
  for (int i = 0; i < misses; ++i) (void)vno::serve_asset(table, "/editor/route/" + std::to_string(i));
  auto us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / misses;
  std::printf("a client-side route (falls back to the page): %.1f us\n", us);
  return 0;
}
