// The store side of the expert forms: the try-an-action check, custom rules, protected sites,
// the ask settings and the save of the user policy that every policy edit ends with.
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;

namespace {

std::string_view trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

bool digitsOnly(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A whole number of seconds: decimal digits with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> wholeSeconds(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (!digitsOnly(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A finite decimal number: an optional sign, digits with an optional fraction (or a fraction
// alone). "nan", "inf", hexadecimal and exponents are not numbers here.
std::optional<double> decimalNumber(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  auto dot = body.find('.');
  std::string_view whole = body.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : body.substr(dot + 1);
  bool ok = (whole.empty() || digitsOnly(whole)) && (fraction.empty() || digitsOnly(fraction)) &&
            !(whole.empty() && fraction.empty());
  if (!ok) return std::nullopt;
  double value = std::strtod(std::string(text).c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

void KestroveStore::addSite(const std::string& domain) {
  if (auto refused = P::UserPolicyFile::siteDomain(domain); !refused) {
    policyError_ = refused.error();
    markChanged();
    return;
  }
  editPolicy([domain](P::UserPolicyFile& policy) { policy.addSite(domain); });
}

void KestroveStore::addSite() {
  if (!P::UserPolicyFile::siteDomain(newDomain_)) return addSite(newDomain_);
  std::string domain = std::move(newDomain_);
  newDomain_.clear();
  addSite(domain);
}

void KestroveStore::setNewDomain(std::string domain) {
  newDomain_ = std::move(domain);
  markChanged();
}

void KestroveStore::runCheck() {
  busy_ = true;
  markChanged();
  // A check that hangs must not keep the form busy for ever.
  P::Host host = limitedPolicyHost();
  inBackground([host, kind = checkKind_, shell = checkShell_, read = checkRead_,
                server = checkMcpServer_, tool = checkMcpTool_,
                json = checkMcpJSON_]() -> std::function<void(KestroveStore&)> {
    auto outcome = P::CheckOutcome::run(host, kind, shell, read, server, tool, json);
    return [outcome](KestroveStore& s) {
      s.checkOutcome_ = outcome;
      s.busy_ = false;
      s.markChanged();
      s.refreshAuditFeed();
    };
  });
}

void KestroveStore::setCheckKind(P::CheckKind kind) {
  checkKind_ = kind;
  markChanged();
}
void KestroveStore::setCheckShell(std::string text) {
  checkShell_ = std::move(text);
  markChanged();
}
void KestroveStore::setCheckRead(std::string text) {
  checkRead_ = std::move(text);
  markChanged();
}
void KestroveStore::setCheckMcp(std::string server, std::string tool, std::string json) {
  checkMcpServer_ = std::move(server);
  checkMcpTool_ = std::move(tool);
  checkMcpJSON_ = std::move(json);
  markChanged();
}

void KestroveStore::setCustomRule(std::string id, std::string description,
                                  P::UserRule::MatchKind matchKind, std::string value,
                                  std::string decision, std::string severity) {
  customId_ = std::move(id);
  customDescription_ = std::move(description);
  customMatchKind_ = matchKind;
  customMatchValue_ = std::move(value);
  customDecision_ = std::move(decision);
  customSeverity_ = std::move(severity);
  markChanged();
}

void KestroveStore::addCustomRule() {
  const std::string name(trimmed(customId_));
  const std::string value(trimmed(customMatchValue_));
  if (name.empty() || value.empty()) {
    policyError_ = "Say what this rule should watch.";
    markChanged();
    return;
  }
  // Any name with a letter or digit in it will do: the id is made from it.
  const auto id = P::UserRule::idFromName(name);
  if (!id) {
    policyError_ = std::string(P::UIStrings::ruleIdError);
    markChanged();
    return;
  }
  // The rule shows by the name the person typed when they gave no description.
  std::string description(trimmed(customDescription_));
  if (description.empty() && name != *id) description = name;
  editPolicy([rule = P::UserRule::custom(*id, description, customSeverity_, customDecision_,
                                         customMatchKind_, value)](P::UserPolicyFile& policy) {
    policy.removeRule(rule.id);
    policy.rules.push_back(rule);
  });
  customId_.clear();
  customDescription_.clear();
  customMatchValue_.clear();
  markChanged();
}

void KestroveStore::setAskTexts(std::string timeout, std::string threshold) {
  askTimeoutText_ = std::move(timeout);
  askThresholdText_ = std::move(threshold);
  markChanged();
}

void KestroveStore::saveSettings() {
  auto timeout = wholeSeconds(trimmed(askTimeoutText_));
  if (!timeout) {
    policyError_ = "Waiting time must be a whole number of seconds.";
    markChanged();
    return;
  }
  auto threshold = decimalNumber(trimmed(askThresholdText_));
  if (!threshold) {
    policyError_ = "The caution level must be a number between 0 and 1.";
    markChanged();
    return;
  }
  if (*threshold < 0 || *threshold > 1) {
    policyError_ = "The caution level must be between 0 and 1.";
    markChanged();
    return;
  }
  editPolicy([timeout, threshold](P::UserPolicyFile& policy) {
    policy.askTimeoutSeconds = *timeout;
    policy.askThreshold = *threshold;
  });
}

}  // namespace KestroveBar
