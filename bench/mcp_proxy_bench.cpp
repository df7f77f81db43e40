// The MCP proxy as a client sees it: round trips of a tools/call, a stream of small server
// lines, and a 10 MB tool result, each straight to the server and through `kestrove
// mcp-proxy` (result redaction on and off). The server is the Python stand-in of the proxy
// tests, so its own cost is in every figure; compare a row with its direct row.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mcp_proxy/peer_process.hpp"

namespace {

namespace fs = std::filesystem;
using kestrove::mcp_proxy::testing::PeerProcess;

enum Mode : int { kDirect = 0, kProxyRedacting = 1, kProxyPlain = 2 };

const char* mode_label(int mode) {
  switch (mode) {
    case kDirect:
      return "direct";
    case kProxyRedacting:
      return "proxy, redaction on";
    default:
      return "proxy, redaction off";
  }
}

// A private home and audit folder for one benchmark run.
struct Scratch {
  fs::path root;
  Scratch() {
    root = fs::temp_directory_path() / ("kestrove-mcpbench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home");
    fs::create_directories(root / "state");
  }
  ~Scratch() { fs::remove_all(root); }
};

std::vector<std::string> command(const Scratch& s, int mode) {
  const fs::path server = fs::path(__FILE__).parent_path().parent_path() /
                          "kestrove/src/mcp_proxy/testdata/fake_server.py";
  std::vector<std::string> argv = {"env",
                                   "-i",
                                   "HOME=" + (s.root / "home").string(),
                                   "KESTROVE_STATE_DIR=" + (s.root / "state").string(),
                                   "KESTROVE_SOCK=" + (s.root / "no-daemon.sock").string(),
                                   "PATH=/usr/bin:/bin"};
  if (mode != kDirect) {
    argv.insert(argv.end(), {KESTROVE_BIN, "mcp-proxy", "--name", "bench"});
    if (mode == kProxyPlain) argv.push_back("--no-redact-results");
    argv.push_back("--");
  }
  argv.insert(argv.end(), {"python3", server.string()});
  return argv;
}

std::string call(long id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments +
         "}}\n";
}

void BM_ToolCallRoundTrip(benchmark::State& state) {
  state.SetLabel(mode_label(static_cast<int>(state.range(0))));
  Scratch scratch;
  PeerProcess peer(command(scratch, static_cast<int>(state.range(0))));
  long id = 0;
  for (auto _ : state) {
    peer.send(call(++id, "echo", R"({"text":"hello"})"));
    if (peer.line().empty()) {
      state.SkipWithError("no answer");
      break;
    }
  }
  peer.close_input();
  peer.wait();
}
BENCHMARK(BM_ToolCallRoundTrip)
    ->Arg(kDirect)
    ->Arg(kProxyRedacting)
    ->Arg(kProxyPlain)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// One call answered by 10,000 notification lines of about 150 bytes, then its result.
void BM_SmallLines(benchmark::State& state) {
  state.SetLabel(mode_label(static_cast<int>(state.range(0))));
  Scratch scratch;
  PeerProcess peer(command(scratch, static_cast<int>(state.range(0))));
  constexpr long kLines = 10000;
  long id = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    peer.send(call(++id, "flood", R"({"count":10000,"pad":100})"));
    for (long i = 0; i <= kLines; ++i) {
      const std::string l = peer.line();
      if (l.empty()) {
        state.SkipWithError("output ended early");
        break;
      }
      bytes += l.size();
    }
  }
  state.SetItemsProcessed(state.iterations() * (kLines + 1));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  peer.close_input();
  peer.wait();
}
BENCHMARK(BM_SmallLines)
    ->Arg(kDirect)
    ->Arg(kProxyRedacting)
    ->Arg(kProxyPlain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One result of 10 MB of text holding one token (redacted when redaction is on).
void BM_TenMegabyteResult(benchmark::State& state) {
  state.SetLabel(mode_label(static_cast<int>(state.range(0))));
  Scratch scratch;
  PeerProcess peer(command(scratch, static_cast<int>(state.range(0))));
  long id = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    peer.send(call(++id, "big", R"({"size":10485760,"secret":true})"));
    const std::string l = peer.line(std::chrono::seconds(60));
    if (l.size() < 10485760) {
      state.SkipWithError("result cut short");
      break;
    }
    bytes += l.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  peer.close_input();
  peer.wait();
}
BENCHMARK(BM_TenMegabyteResult)
    ->Arg(kDirect)
    ->Arg(kProxyRedacting)
    ->Arg(kProxyPlain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
