#include "redact_text.hpp"

namespace kestrove_audit {

// Stand-in until the secret detector is part of the core library: texts pass unchanged.
std::string redact_text(std::string_view text) { return std::string(text); }

}  // namespace kestrove_audit
