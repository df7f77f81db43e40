#pragma once
// The installation's health as `doctor --json` reports it. The reader is lenient: every missing
// or malformed member falls back to a default that reads as not reported; only empty output,
// output that is not JSON, and JSON that is not an object fail.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/RawText.hpp"

namespace KestroveProtocol {

// In severity order: ok < warning < error.
enum class DoctorStatus { ok, warning, error };

template <>
struct RawTextTable<DoctorStatus> {
  static constexpr std::string_view typeName = "DoctorStatus";
  static constexpr std::array<std::string_view, 3> names = {"ok", "warning", "error"};
};

// A text value that, lower-cased, is one of the three words; none for anything else.
std::optional<DoctorStatus> doctorStatusLoose(const Json* value);

struct DoctorCheck {
  DoctorStatus status = DoctorStatus::warning;
  std::string message = "Not reported.";

  // A value that is not an object gives the default.
  static DoctorCheck fromLoose(const Json* value);
  static Read<DoctorCheck> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const DoctorCheck&) const = default;
};

struct DoctorHook {
  std::string agent = "unknown";
  std::string path;
  DoctorStatus status = DoctorStatus::warning;
  std::string message = "No details.";

  std::string id() const { return agent + path; }
  static Read<DoctorHook> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const DoctorHook&) const = default;
};

enum class DoctorParseError { empty, invalidJSON, notAnObject };

// The sentence shown in place of the health page's content.
std::string_view description(DoctorParseError error);

struct DoctorReport {
  std::uint32_t schemaVersion = 0;
  DoctorStatus status = DoctorStatus::warning;
  DoctorCheck binary;
  std::vector<DoctorHook> hooks;
  DoctorCheck policy;
  DoctorCheck auditLog;
  DoctorCheck daemon;
  // Present only when the recorder leaves a watched folder unrecorded or only polls it.
  std::optional<DoctorCheck> recorder;
  // Present from programs that report whether AI command-line apps run in the sandbox; a
  // warning when one runs with hooks-only protection or none can be sandboxed here.
  std::optional<DoctorCheck> sandbox;
  // Known AI programs running now with the hooks alone, outside the sandbox.
  std::uint32_t agentsOutsideSandbox = 0;

  // The reader the app uses on the command's standard output.
  static tl::expected<DoctorReport, DoctorParseError> parse(std::string_view output);
  // The lenient construction from an already parsed object; cannot fail.
  static DoctorReport fromLoose(const Json& object);

  // The typed reader requires every key; the app's own reading goes through `parse`.
  static Read<DoctorReport> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const DoctorReport&) const = default;
};

}  // namespace KestroveProtocol
