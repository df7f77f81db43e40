#pragma once
// The verdict record and its value types: Outcome, Severity, RiskScore.

#include <array>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/model/error.hpp"
#include "kestrove_core/text/byte_span.hpp"

namespace kestrove_core::model::decision {

// Ordered: combining two decisions keeps the higher outcome.
enum class Outcome { Allow = 0, Ask = 1, Deny = 2 };
inline constexpr std::array<std::string_view, 3> kOutcomeNames = {"allow", "ask", "deny"};

enum class Severity { Info = 0, Low = 1, Medium = 2, High = 3, Critical = 4 };
inline constexpr std::array<std::string_view, 5> kSeverityNames = {"info", "low", "medium",
                                                                   "high", "critical"};

std::string_view name(Outcome o);
std::string_view debug_name(Outcome o);  // "Allow", "Ask", "Deny"
std::string_view name(Severity s);

// Exact spellings only; the error lists the accepted names.
tl::expected<Outcome, Error> parse_outcome(std::string_view text);
tl::expected<Severity, Error> parse_severity(std::string_view text);

// The rejected number of RiskScore::make.
struct RiskScoreError {
  double value;
  // "risk score must be a finite number in 0.0..=1.0, got {}"
  std::string message() const;
};

// A finite number in 0.0..=1.0 (negative zero included and kept).
class RiskScore {
 public:
  constexpr RiskScore() = default;
  // The checking constructor: NaN, infinities and numbers outside the range fail.
  static tl::expected<RiskScore, RiskScoreError> make(double value);
  // Always succeeds: NaN gives 1.0, below 0 gives 0.0, above 1 gives 1.0.
  static RiskScore clamped(double value);

  constexpr double value() const { return value_; }
  // Two digits after the point, exact ties to even: 0.7 -> "0.70", 0.125 -> "0.12".
  std::string display() const;

  friend constexpr bool operator==(RiskScore a, RiskScore b) { return a.value_ == b.value_; }

 private:
  constexpr explicit RiskScore(double v) : value_(v) {}
  double value_ = 0.0;
};

// The shortest text that reads back as `value`, never with an exponent: 2 -> "2", 1.5 ->
// "1.5", NaN -> "NaN", the infinities "inf" and "-inf".
std::string shortest_plain_decimal(double value);

struct Decision {
  Outcome outcome = Outcome::Allow;
  std::optional<std::string> rule_id;
  std::vector<std::string> matched_rule_ids;
  Severity severity = Severity::Info;
  std::string reason_user;
  std::string reason_agent;
  RiskScore risk_score;
  // Where in a shell command the deciding rule matched (the command it named), so that a
  // shortened display of a long command can keep that part in view. None when what decided
  // is not a part of the command's text (a score, a guard, a script the command runs).
  std::optional<text::ByteSpan> matched_part{};

  bool operator==(const Decision&) const = default;
};

json::Json to_json(Outcome o);
json::Json to_json(Severity s);
json::Json to_json(RiskScore r);
// The one-line form other programs read (the check command's output): keys in field order,
// "rule_id" left out when absent and "matched_rule_ids" when empty.
json::Json to_json(const Decision& d);

tl::expected<Outcome, Error> outcome_from_json(const json::Json& v);
tl::expected<Severity, Error> severity_from_json(const json::Json& v);
tl::expected<RiskScore, Error> risk_score_from_json(const json::Json& v);

}  // namespace kestrove_core::model::decision
