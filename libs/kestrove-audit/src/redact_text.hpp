#pragma once
// The one place the audit library asks for a text with its secrets replaced by markers.

#include <string>
#include <string_view>

namespace kestrove_audit {

std::string redact_text(std::string_view text);

}  // namespace kestrove_audit
