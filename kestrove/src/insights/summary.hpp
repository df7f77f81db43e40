#pragma once
// The daily summary: once a day, at a chosen local hour, the daemon shows today's one-line
// report as a notification and sends it to the paired phone. Its whole state is two marker
// files in the state folder, so the worker holds nothing between checks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/error_chain.hpp"
#include "insights/report.hpp"

namespace kestrove::insights {

// `.local/state/tessiva/kestrove/daily-summary-off` and `daily-summary-sent` under `home`.
std::string summary_off_path(const std::string& home);
std::string summary_sent_path(const std::string& home);

// Whether the daily summary is on: the off marker is absent (or cannot be examined).
bool summary_on(const std::string& home);
// Removes the off marker (on), or writes "off\n" into it, making its folder (off).
tl::expected<void, ErrorChain> set_summary(const std::string& home, bool on);

// The hour setting's text read as the send hour: "+" and digits only, below 24; anything
// else, and no text, is 20.
int parse_summary_hour(const std::optional<std::string_view>& text);
// The send hour from `KESTROVE_SUMMARY_HOUR`, read on every call.
int summary_hour();

// The day number of a moment: its local midnight in Unix seconds divided by 86,400 (truncated
// toward zero).
std::int64_t day_number(std::int64_t unix, ClockTime clock);

// The sent marker's text as a day number: surrounding white space removed, an optional sign
// and digits within 64 bits; anything else is none.
std::optional<std::int64_t> parse_sent_marker(std::string_view text);

// The worker's one decision at a check: send when the summary is on, the local hour is the
// send hour and the sent marker (its text, none when unreadable) does not hold today's number.
bool should_send(std::int64_t now, ClockTime clock, int hour, bool off,
                 const std::optional<std::string>& sent_marker);

// Where the summary went.
struct SummarySent {
  std::string line;
  bool notice = false;  // shown as a desktop notice
  bool phone = false;   // sent to the paired phone
};

// Shows today's line as a notification, sends it to the phone when paired, then writes the
// sent marker. A report that cannot be made, or a line that reached neither a notice nor a
// phone, is the error, and no marker is written.
tl::expected<SummarySent, ErrorChain> send_summary(const std::string& home);

// Starts the daemon's "kestrove-daily" worker, which checks every 60 seconds (nothing without
// HOME).
void spawn();

}  // namespace kestrove::insights
