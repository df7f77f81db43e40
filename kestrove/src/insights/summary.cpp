/*
 * Sends one line about the day's AI activity, once per local day, at a chosen hour. A detached
 * thread wakes every minute and asks should_send, which weighs the clock, the off switch and the
 * day last sent; send_summary then builds the report, delivers it and records the day. The two
 * marker files in the recorder's state folder are the only state, and they are read afresh on each
 * pass, so a change made elsewhere applies at the next check.
 */
#include "insights/summary.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>

#include "activity/alerts.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_platform/thread_name.hpp"
#include "recorder/folders.hpp"
#include "talk/talk.hpp"

namespace kestrove::insights {

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultHour = 20;
// The chosen hour sees many checks, and the sent marker is what keeps them to one summary.
constexpr auto kCheckEvery = std::chrono::seconds(60);

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A marker's text; a FIFO or folder in its place is not waited on.
std::optional<std::string> read_text(const std::string& path) {
  // A failed read becomes an empty result, which should_send treats as not sent yet.
  auto text = kestrove_core::paths::read_regular_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::string summary_off_path(const std::string& home) {
  return recorder::state_folder(home) + "/daily-summary-off";
}

std::string summary_sent_path(const std::string& home) {
  return recorder::state_folder(home) + "/daily-summary-sent";
}

bool summary_on(const std::string& home) {
  struct stat st {};
  // Only the presence of the entry counts, not its text. lstat does not follow links, so even a
  // dangling link switches the summary off; when lstat fails, the summary is on.
  return ::lstat(summary_off_path(home).c_str(), &st) != 0;
}

tl::expected<void, ErrorChain> set_summary(const std::string& home, bool on) {
  const std::string path = summary_off_path(home);
  if (on) {
    // A marker that is already gone is no error, so switching on twice succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return tl::unexpected(ErrorChain::system(errno));
    }
    return {};
  }
  std::error_code ec;
  fs::create_directories(recorder::state_folder(home), ec);
  if (ec) return tl::unexpected(ErrorChain::system(ec));
  if (auto written = kestrove_core::paths::replace_file(path, "off\n"); !written) {
    return tl::unexpected(ErrorChain::system(written.error()));
  }
  return {};
}

// Anything but a whole hour from 0 to 23 falls back to 20: "7", "+7" and "07" give 7, while "",
// "24", "-1" and " 7" give 20.
int parse_summary_hour(const std::optional<std::string_view>& text) {
  if (!text) return kDefaultHour;
  std::string_view digits = *text;
  // from_chars does not accept a plus sign, so it is taken off first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kDefaultHour;
  for (char c : digits) {
    if (!is_digit(c)) return kDefaultHour;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits alone can still be too large for 32 bits; that also gives the default.
  if (ec != std::errc() || end != digits.data() + digits.size()) return kDefaultHour;
  return value < 24 ? static_cast<int>(value) : kDefaultHour;
}

int summary_hour() {
  const char* env = std::getenv("KESTROVE_SUMMARY_HOUR");
  return parse_summary_hour(env ? std::optional<std::string_view>(env) : std::nullopt);
}

std::int64_t day_number(std::int64_t unix, ClockTime clock) {
  // Counts from local midnight, not from the moment itself, since the UTC day can change in the
  // middle of a local day. For 1750000000 at local noon, midnight is 1749956800 and the number is
  // 20254.
  return midnight(unix, clock) / 86'400;
}

// Takes a signed whole number with white space around it, so "20254\n" reads as 20254. Empty text,
// other characters or a number out of range give no value.
std::optional<std::int64_t> parse_sent_marker(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  // Read as a magnitude so that the most negative value fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  // The magnitude 2^63 has no positive 64-bit counterpart to negate, so the lowest value is
  // returned directly.
  if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

bool should_send(std::int64_t now, ClockTime clock, int hour, bool off,
                 const std::optional<std::string>& sent_marker) {
  if (off) return false;
  // Matches only during the hour itself: if no check runs in it, that day has no summary.
  if (clock.hour != hour) return false;
  if (sent_marker) {
    auto sent = parse_sent_marker(*sent_marker);
    // Only a marker for this very day holds the summary back; one that does not parse, or names
    // another day, does not.
    if (sent && *sent == day_number(now, clock)) return false;
  }
  return true;
}

// Checks neither the hour, the switch nor the marker; that is left to the caller. A call from
// elsewhere also records the day, so the thread then stays silent until the next one.
tl::expected<SummarySent, ErrorChain> send_summary(const std::string& home) {
  auto report = insights(1);
  if (!report) return tl::unexpected(ErrorChain::text(report.error()));
  SummarySent sent;
  sent.line = report->daily;
  const std::string& daily = sent.line;
  sent.notice = activity::notify("Tessiva Kestrove \u00b7 Today", daily);
  if (talk::paired(home)) sent.phone = talk::send(home, "\U0001F6E1 " + daily).has_value();
  // One channel is enough. When both fail, the return comes before the marker is written, so the
  // thread tries again at its next check within the hour.
  if (!sent.notice && !sent.phone) {
    return tl::unexpected(ErrorChain::text(
        "the summary reached nobody: no notice could be shown (no notification service "
        "answered) and no phone is paired"));
  }
  std::error_code ec;
  fs::create_directories(recorder::state_folder(home), ec);
  const std::int64_t now = now_unix();
  (void)kestrove_core::paths::replace_file(summary_sent_path(home),
                                           fmt::format("{}", day_number(now, local_clock(now))));
  return sent;
}

void spawn() {
  const char* env = std::getenv("HOME");
  // Without a home folder there is nowhere to look for the markers, so no thread starts.
  if (!env || !*env) return;
  std::string home = env;
  try {
    // Copies home, because the detached thread lives on after spawn has returned.
    std::thread([home] {
      kestrove_platform::set_thread_name("kestrove-daily");
      for (;;) {
        std::this_thread::sleep_for(kCheckEvery);
        const std::int64_t now = now_unix();
        if (should_send(now, local_clock(now), summary_hour(), !summary_on(home),
                        read_text(summary_sent_path(home)))) {
          (void)send_summary(home);
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no daily summary; the daemon serves on without it.
  }
}

}  // namespace kestrove::insights
