#include "recorder/sampler.hpp"

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <utility>

#include "kestrove_core/secrets/secrets.hpp"
#include "recorder/access.hpp"
#include "recorder/log.hpp"
#include "recorder/watch.hpp"
#include "undo/store.hpp"

namespace kestrove::recorder {

std::string cut_chars(const std::string& text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lead byte (anything but a continuation byte) starts the next character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == limit) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

ProcessView look_at_processes() {
  ProcessView view;
  view.processes = list_processes();
  view.apps = attribute(view.processes);
  view.roots = app_roots(view.processes);
  if (!view.apps.empty()) {
    std::vector<std::uint32_t> pids;
    pids.reserve(view.apps.size());
    for (const auto& [pid, app] : view.apps) pids.push_back(pid);  // ascending: map order
    view.cwds = cwds(pids);
  }
  return view;
}

namespace {

Observed ran_record(const std::string& app, const ProcessIdentity& process,
                    const std::optional<std::string>& cwd) {
  Observed record;
  record.unix = undo::unix_now();
  record.app = app;
  record.kind = "ran";
  record.summary =
      cut_chars(kestrove_core::secrets::redact(command_text(process.args)), kRanSummaryChars);
  record.folder = cwd;
  return record;
}

// What a process runs: its executable and arguments, which change only when it execs.
std::string program_key(const ProcessIdentity& process) {
  std::string key = process.exe;
  for (const std::string& arg : process.args) {
    key += '\0';
    key += arg;
  }
  return key;
}

// The arguments part of a program key, and whether its program file could be read.
std::string_view arguments_of(std::string_view key) {
  auto at = key.find('\0');
  return at == std::string_view::npos ? std::string_view{} : key.substr(at);
}

// Whether two keys name one program though one of them lacks the program file: it can be
// unreadable for a moment (at an exec, or on a loaded machine), which starts nothing new.
bool same_program(std::string_view was, std::string_view now) {
  bool one_unread = was.starts_with('\0') || now.starts_with('\0') || was.empty() || now.empty();
  return one_unread && arguments_of(was) == arguments_of(now);
}

}  // namespace

bool sampler_pass(const std::string& home, SharedTable& table, bool role_app, bool follow,
                  bool first, const ProcessView& view, Clock::time_point now) {
  return table.with([&](Shared& shared) {
    for (const ProcessIdentity& process : view.processes) {
      auto app = view.apps.find(process.pid);
      if (app == view.apps.end()) continue;
      std::optional<std::string> cwd;
      if (auto found = view.cwds.find(process.pid); found != view.cwds.end()) cwd = found->second;
      std::string running = program_key(process);
      auto [met, is_new] = shared.known.try_emplace(process.pid, running);
      if (!is_new && met->second != running) {
        is_new = !same_program(met->second, running);
        met->second = std::move(running);
      }
      if (!first && is_new && !role_app && !view.roots.count(process.pid) &&
          is_interesting_child(process)) {
        // A failed append is not retried: the process is known now.
        (void)append_log(home, ran_record(app->second, process, cwd));
      }
      if (cwd && follow) maybe_follow(home, *cwd);
      shared.seen[process.pid] = Seen{app->second, cwd, now};
    }
    shared.last_pass = now;
    std::set<std::uint32_t> listed;
    for (const ProcessIdentity& process : view.processes) listed.insert(process.pid);
    std::erase_if(shared.known, [&](const auto& entry) { return !listed.count(entry.first); });
    std::erase_if(shared.seen, [&](const auto& entry) {
      return now >= entry.second.last_seen && std::chrono::duration_cast<std::chrono::seconds>(
                                                  now - entry.second.last_seen) >= kSeenKeep;
    });
  });
}

bool first_sampler_pass(const std::string& home, SharedTable& table, bool role_app, bool follow) {
  try {
    return sampler_pass(home, table, role_app, follow, true, look_at_processes(), Clock::now());
  } catch (...) {
    return false;
  }
}

void run_sampler(std::string home, std::shared_ptr<SharedTable> table, bool role_app, bool follow,
                 std::chrono::milliseconds period, std::stop_token stop) {
  std::mutex sleep_mutex;
  std::condition_variable_any wake;
  try {
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(sleep_mutex);
        wake.wait_for(lock, stop, period, [] { return false; });
        if (stop.stop_requested()) break;
      }
      ProcessView view = look_at_processes();
      sampler_pass(home, *table, role_app, follow, false, view, Clock::now());
    }
  } catch (...) {
    // The thread ends; when the lock was held the table is now unusable, and the main loop
    // names every owner "Unknown app" from here on.
  }
}

void run_watcher(std::vector<std::string> folders, ChangeSender sender, std::stop_token stop,
                 std::vector<std::string> leave_out) {
  try {
    watch_until(folders, sender, stop, leave_out);
  } catch (...) {
    // Only this watcher ends; the others and the loop go on.
  }
}

}  // namespace kestrove::recorder
