#pragma once
// The three machine-level setup steps the setup views show. Only Full Disk Access is probed;
// this build never reports the system extension or the network filter as on, offers no step,
// and always counts as complete.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/Host.hpp"
#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/RawText.hpp"

namespace KestroveProtocol {

struct MacSetupStatus {
  bool systemExtension = false;
  bool fullDiskAccess = false;
  bool networkFilter = false;

  static constexpr std::string_view fullDiskAccessLink =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
  static constexpr std::string_view networkFilterLink =
      "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";
  static constexpr std::string_view systemExtensionLink =
      "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";

  bool allOn() const { return true; }
  bool partlyProtected() const { return false; }

  // The support folder + "mac-setup.json".
  static std::string persistenceURL(const Env& env);
  // Full Disk Access from the system-wide privacy database; the other two false.
  static MacSetupStatus probe(const Host& host);
  // The stored status when it reads strictly, else the probe's.
  static MacSetupStatus load(const Host& host);
  // Stores the status atomically; failures are ignored.
  void save(const Env& env) const;

  // All three keys required and boolean; other keys ignored.
  static Read<MacSetupStatus> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const MacSetupStatus&) const = default;
};

enum class MacSetupStep { systemExtension, fullDiskAccess, networkFilter };

template <>
struct RawTextTable<MacSetupStep> {
  static constexpr std::string_view typeName = "MacSetupStep";
  static constexpr std::array<std::string_view, 3> names = {"systemExtension", "fullDiskAccess",
                                                            "networkFilter"};
};

std::string_view title(MacSetupStep step);
std::string_view why(MacSetupStep step);
std::string_view deepLink(MacSetupStep step);
bool isOn(MacSetupStep step, const MacSetupStatus& status);
// The steps offered for action: none in this build.
std::vector<MacSetupStep> availableMacSetupSteps();

}  // namespace KestroveProtocol
