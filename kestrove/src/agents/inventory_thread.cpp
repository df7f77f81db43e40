/*
 * A loop on a background thread reads the modification times of the extra-apps files, asks `due`
 * whether they or the clock call for a scan, and if so scans and saves the result. What it
 * remembers between rounds, the time of the last scan and the signature taken just before it, are
 * locals of `run_inventory`, so each new run starts with a scan.
 */
#include "agents/inventory_thread.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "agents/scan_file.hpp"
#include "kestrove_core/protect/catalog.hpp"
#include "kestrove_platform/thread_name.hpp"

namespace kestrove::agents {

ExtrasSignature extras_signature(std::string_view home) {
  ExtrasSignature out;
  for (const std::string& file : kestrove_core::protect::extra_files(home)) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(
          std::pair<std::int64_t, std::int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    }
  }
  return out;
}

bool due(const std::optional<std::chrono::steady_clock::time_point>& last_scan,
         std::chrono::steady_clock::time_point now, const ExtrasSignature& last,
         const ExtrasSignature& current, const InventoryTimes& times) {
  if (!last_scan) return true;
  // The cast drops the fraction: with the default 21599, a scan 21599.9 s old is still fresh and
  // one 21600 s old is stale.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - *last_scan) > times.stale) return true;
  return last != current;
}

void run_inventory(std::string home, const Folders& folders, const InventoryTimes& times,
                   std::stop_token stop) {
  std::optional<std::chrono::steady_clock::time_point> last_scan;
  ExtrasSignature last;
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    // Taken before the scan: a change made while it runs is seen at the next look.
    ExtrasSignature current = extras_signature(home);
    if (due(last_scan, std::chrono::steady_clock::now(), last, current, times)) {
      save_scan(home, scan(home, folders));
      last_scan = std::chrono::steady_clock::now();
      last = std::move(current);
    }
    std::unique_lock lock(mutex);
    // The predicate is always false, so only the time limit or a stop request ends the wait. The
    // mutex guards no data; the wait needs a lock to work with.
    wake.wait_for(lock, stop, times.check, [] { return false; });
  }
}

void spawn() {
  const char* env = std::getenv("HOME");
  if (!env || !*env) return;
  std::string home = env;
  try {
    std::thread([home = std::move(home)]() mutable {
      kestrove_platform::set_thread_name("kestrove-agents");
      // Built first, because the call below moves `home` away.
      Folders folders = fixed_folders(home);
      // An empty stop token never reports a stop, so this loop lasts as long as the process.
      run_inventory(std::move(home), folders, InventoryTimes{}, std::stop_token{});
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the daemon goes on without an inventory.
  }
}

}  // namespace kestrove::agents
