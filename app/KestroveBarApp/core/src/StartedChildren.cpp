/*
 * Keeps a process-wide list of started programs, each as its pid and arguments, and ends those
 * still running on request. One mutex guards the list, so adding, reading and ending may come from
 * different threads.
 */
#include "KestroveBar/StartedChildren.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include "kestrove_platform/process.hpp"
#include "kestrove_platform/process_table.hpp"

namespace KestroveBar {

namespace {

struct Started {
  long long pid;
  std::vector<std::string> argv;
};

std::mutex& startedMutex() {
  static std::mutex m;
  return m;
}
std::vector<Started>& started() {
  static std::vector<Started> list;
  return list;
}

}  // namespace

void rememberStarted(long long pid, std::vector<std::string> argv) {
  if (pid <= 0) return;
  std::lock_guard lock(startedMutex());
  started().push_back({pid, std::move(argv)});
}

std::vector<long long> startedChildren() {
  std::lock_guard lock(startedMutex());
  std::vector<long long> out;
  for (const auto& s : started()) out.push_back(s.pid);
  return out;
}

void endStartedChildren() {
  std::vector<Started> list;
  {
    std::lock_guard lock(startedMutex());
    // Taking the whole list under the lock lets the slow ending below run without it. A second
    // call finds the list empty and ends nothing.
    list.swap(started());
  }
  for (const auto& s : list) {
    if (s.pid <= 0) continue;
    auto row = kestrove_platform::process_row(static_cast<std::uint32_t>(s.pid));
    // The system may have given the pid to another program since, so the arguments must still
    // match those remembered; states Z and X mean the process has already ended.
    if (!row || row->state == 'Z' || row->state == 'X' || row->argv != s.argv) continue;
    (void)kestrove_platform::end_process(static_cast<int>(s.pid), std::chrono::seconds(2));
  }
}

}  // namespace KestroveBar
