#pragma once
// Two small readers of the store: the time of day of a log timestamp, and the app names that
// one-step setup reports as protected.

#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/TimeSeams.hpp"

namespace KestroveBar {

// "HH:mm" in the calendar's zone of an internet date-time (with or without a fraction of a
// second); the empty text for anything else.
std::string shortTime(std::string_view timestamp, const KestroveProtocol::Calendar& calendar);
// "YYYY-MM-DD HH:mm" in the calendar's zone, for a log line a person reads: the log's own stamp
// carries nanoseconds and UTC. Text that is no time comes back as it is.
std::string logTime(std::string_view timestamp, const KestroveProtocol::Calendar& calendar);

// The texts under "protected" when the output is a JSON object holding a list of texts there;
// otherwise none.
std::vector<std::string> protectedNames(std::string_view setupJSON);

}  // namespace KestroveBar
