// Requests per second for the owner's /api/timeline at 1, 8 and 64 concurrent clients, against a
// running `kestrove dashboard` over a recorder log of 2,000 changes (a timeline of about 3 MB).
// Every client reads each answer whole; the server builds the timeline once and shares it.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "dashboard/server_clients.hpp"
#include "kestrove_core/text/trim.hpp"
#include "online/settings.hpp"

namespace {

namespace testing = kestrove::dashboard::testing;

// One server for the whole run, under a private home that goes with it.
struct Server {
  std::string root;
  std::uint16_t port = 0;
  std::unique_ptr<testing::Dashboard> dashboard;
  std::string request;

  Server() {
    ::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/kestrove-dashboard-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    const std::string home = root + "/home";
    std::filesystem::create_directories(home);
    testing::write_big_recorder_log(home, 2000);
    port = testing::free_port();
    dashboard = std::make_unique<testing::Dashboard>(
        KESTROVE_BIN, port, std::vector<std::string>{"HOME=" + home, "PATH=/usr/bin:/bin"});
    std::ifstream in(kestrove::online::config_dir(home) + "/dashboard-token");
    std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    request = "GET /api/timeline HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nX-Kestrove-Token: " + std::string(kestrove_core::text::trim(token)) + "\r\n\r\n";
  }
  ~Server() {
    dashboard.reset();
    std::filesystem::remove_all(root);
  }
};

void BM_DashboardTimeline(benchmark::State& state) {
  static Server server;
  if (!server.dashboard->ready()) {
    state.SkipWithError("the dashboard did not start");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto seen = testing::fetch_counting(server.port, server.request);
    if (seen.status != "200 OK" || seen.body != seen.length) {
      state.SkipWithError("a request was not answered whole");
      break;
    }
    bytes += seen.body;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_DashboardTimeline)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace
