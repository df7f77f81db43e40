#pragma once
// The dashboard page (assets/dashboard.html), built into the program. It holds "__MODE__" once;
// the server fills it in. The owner's token reaches the page only through its address.

#include <string_view>

namespace kestrove::dashboard {

extern const std::string_view page;

}  // namespace kestrove::dashboard
