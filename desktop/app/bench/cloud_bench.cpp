// A 256 MiB cloud file down and up on loopback against velora-fake-cloud,
// with curl on the same addresses beside it; the counters give each
// transfer's peak resident size, which must stay far below the file's.
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "cloud/drive.h"
#include "support/fake_drive.h"

namespace {

using quira::app::CloudSource;
namespace cd = quira::app::cloud_drive;
namespace t = quira::testing;

constexpr std::size_t kFileBytes = 256u << 20;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The fake, a live token, and the big file on the drive and on disk,
// written in pieces so that no copy of it is ever held.
struct Loopback {
  quira::app::testing::FakeDrive fake;
  std::string local = fake.dir.file("big.pdf").string();
  Loopback() {
    {
      std::ofstream out(local, std::ios::binary);
      std::string piece(1u << 20, '\0');
      for (std::size_t i = 0; i < kFileBytes / piece.size(); ++i) {
        piece.assign(piece.size(), static_cast<char>('a' + i % 26));
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      }
    }
    fake.put_file("onedrive", "big", "big.pdf", "%PDF-small", 1'700'000'000);
    cd::upload_pdf(fake.env, {"onedrive", "big", "big.pdf", 0}, local, true);
  }
  std::string token() const { return quira::app::cloud_oauth::load_tokens(fake.env).onedrive->access_token; }
  std::string content_url() const { return fake.cloud.base() + "/v1.0/me/drive/items/big/content"; }
};

Loopback& loopback() {
  static Loopback* shared = new Loopback();
  return *shared;
}

// Each transfer starts with the disk idle: the last one's bytes, still
// being written back, would otherwise slow whichever runs next.
void settle_disk(benchmark::State& state) {
  state.PauseTiming();
  ::sync();
  state.ResumeTiming();
}

void BM_CloudDownload(benchmark::State& state) {
  Loopback& l = loopback();
  for (auto _ : state) {
    settle_disk(state);
    cd::download_pdf(l.fake.env, "onedrive", "big", "big.pdf", true);
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_CurlDownload(benchmark::State& state) {
  Loopback& l = loopback();
  // To disk, as the copy goes.
  const std::string command = "curl -sfL -o '" + l.fake.dir.file("curl.pdf").string() +
                              "' -H 'Authorization: Bearer " + l.token() + "' '" + l.content_url() + "'";
  for (auto _ : state) {
    settle_disk(state);
    if (t::run_command(command).exit_code != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_CloudUpload(benchmark::State& state) {
  Loopback& l = loopback();
  for (auto _ : state) {
    settle_disk(state);
    cd::upload_pdf(l.fake.env, {"onedrive", "big", "big.pdf", 0}, l.local, true);
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_CurlUpload(benchmark::State& state) {
  Loopback& l = loopback();
  const std::string command = "curl -sf -o /dev/null -T '" + l.local + "' -H 'Content-Type: application/pdf' " +
                              "-H 'Authorization: Bearer " + l.token() + "' '" + l.content_url() + "'";
  for (auto _ : state) {
    settle_disk(state);
    if (t::run_command(command).exit_code != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(BM_CloudDownload)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CloudUpload)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
