// Redaction over arbitrary bytes: findings must be ordered, disjoint and inside the text, agree
// with the literal reading of the rules, and the redacted text must be the text with exactly
// those spans replaced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../libs/kestrove-core/src/secrets/detect_reference.hpp"
#include "kestrove_core/secrets/secrets.hpp"

namespace secrets = kestrove_core::secrets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto findings = secrets::detect(text);
  std::size_t last_end = 0;
  std::string expected;
  for (const auto& f : findings) {
    if (f.start < last_end || f.end <= f.start || f.end > text.size()) std::abort();
    if (f.text != text.substr(f.start, f.end - f.start)) std::abort();
    if (f.entropy.has_value() != (f.kind == secrets::SecretKind::HighEntropyToken)) std::abort();
    expected.append(text.substr(last_end, f.start - last_end));
    expected.append("[REDACTED:").append(secrets::label(f.kind)).append("]");
    last_end = f.end;
  }
  expected.append(text.substr(last_end));
  if (!secrets::reference::same_findings(findings, secrets::reference::detect(text))) std::abort();
  if (secrets::redact(text) != expected) std::abort();
  return 0;
}
