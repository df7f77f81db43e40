// The store side of the policy forms: protected sites, the ask settings and the save of the
// user policy that every edit ends with.
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "KestroveBar/KestroveStore.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;

namespace {

std::string_view trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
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

void KestroveStore::persistPolicy() {
  if (saveUserPolicy()) {
    lastMessage_ = "Safety rules saved.";
    markChanged();
    if (refreshDashboard) refreshDashboard(*this);
  }
}

void KestroveStore::addSite(const std::string& domain) {
  userPolicy_.addSite(domain);
  persistPolicy();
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
  userPolicy_.askTimeoutSeconds = *timeout;
  userPolicy_.askThreshold = *threshold;
  persistPolicy();
}

}  // namespace KestroveBar
