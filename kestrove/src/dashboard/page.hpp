#pragma once
// The dashboard page (assets/dashboard.html), built into the program. It holds "__MODE__" and
// "__TOKEN__" once each; the server fills them in.

#include <string_view>

namespace kestrove::dashboard {

extern const std::string_view page;

}  // namespace kestrove::dashboard
