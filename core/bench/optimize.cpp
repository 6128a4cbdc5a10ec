// Optimises one file as the save-a-copy command does (unreferenced objects,
// Flate, duplicates; images downsampled with --dpi N above 0) and writes the
// result, printing the result record, the time taken and the peak memory:
//   optimize FILE OUT [--dpi N]
// Exits 1 with the error on standard error.
#include "pages/optimize.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pdf/error.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--dpi"))
    return fail("usage: optimize FILE OUT [--dpi N]");
  const double dpi = argc == 5 ? std::strtod(argv[4], nullptr) : 0;
  try {
    const auto start = std::chrono::steady_clock::now();
    // Stream bytes stay in the file until a pass or the save reads them.
    quira::Document doc = quira::Document::from_file(argv[1]);
    const double open_ms = millis_since(start);
    quira::compress::OptimizeOptions options;
    options.remove_unused_objects = options.recompress_streams = options.merge_duplicates = true;
    options.pack_objects = true;
    options.downsample_images = dpi > 0;
    options.target_dpi = dpi;
    const auto optimize_start = std::chrono::steady_clock::now();
    const quira::compress::OptimizeResult r = quira::compress::optimize(doc, options);
    const double optimize_ms = millis_since(optimize_start);
    doc.save(argv[2]);
    const double total_ms = millis_since(start);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "objects_removed %llu\nstreams_recompressed %llu\nduplicates_merged %llu\nimages_downsampled %llu\n"
        "signatures_removed %llu\noriginal_size %llu\noptimized_size %llu\nflate_streams_shrunk %llu\n"
        "objects_merged %llu\nobjects_packed %d\nversion_raised %d\n",
        static_cast<unsigned long long>(r.objects_removed),
        static_cast<unsigned long long>(r.streams_recompressed),
        static_cast<unsigned long long>(r.duplicates_merged),
        static_cast<unsigned long long>(r.images_downsampled),
        static_cast<unsigned long long>(r.signatures_removed),
        static_cast<unsigned long long>(r.original_size), static_cast<unsigned long long>(r.optimized_size),
        static_cast<unsigned long long>(r.flate_streams_shrunk),
        static_cast<unsigned long long>(r.objects_merged), r.objects_packed ? 1 : 0,
        r.version_raised ? 1 : 0);
    std::printf("open_ms %.0f\noptimize_ms %.0f\ntotal_ms %.0f\npeak_rss_mb %.0f\n", open_ms, optimize_ms,
                total_ms, static_cast<double>(usage.ru_maxrss) / 1024);
  } catch (const quira::PdfError& e) {
    return fail(e.what());
  }
  return 0;
}
