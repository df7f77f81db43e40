/*
 * Records which macOS setup steps are on. Loading prefers the saved JSON file and falls back to a
 * probe when that file cannot be read or decoded in full; saving writes the same file. The free
 * functions map a step to its texts, its link and its flag in a status.
 */
#include "KestroveProtocol/MacSetupStatus.hpp"

#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "kestrove_core/paths/files.hpp"

namespace KestroveProtocol {

std::string MacSetupStatus::persistenceURL(const Env& env) {
  return KestrovePaths::join(KestrovePaths::supportDirectory(env), "mac-setup.json");
}

MacSetupStatus MacSetupStatus::probe(const Host& host) {
  MacSetupStatus status;
  // A host without a reader counts as having no access, and testing it first avoids calling an
  // unset one. The other two flags are not probed and keep their defaults.
  status.fullDiskAccess =
      host.canReadProtected &&
      host.canReadProtected(host.systemPath("/Library/Application Support/com.apple.TCC/TCC.db"));
  return status;
}

MacSetupStatus MacSetupStatus::load(const Host& host) {
  // A valid saved file wins over the probe, so a change in disk access shows only once the file is
  // saved again or no longer decodes.
  if (auto text = kestrove_core::paths::read_regular_file(persistenceURL(host.env))) {
    if (auto stored = ProtocolJSON::decode<MacSetupStatus>(*text)) return *stored;
  }
  return probe(host);
}

// Best effort: the caller is not told of a failure. The folder comes first because the file is
// written inside it.
void MacSetupStatus::save(const Env& env) const {
  (void)KestrovePaths::ensureDirectory(KestrovePaths::supportDirectory(env));
  auto text = ProtocolJSON::encode(toJson());
  if (!text) return;
  (void)kestrove_core::paths::replace_file(persistenceURL(env), *text);
}

Read<MacSetupStatus> MacSetupStatus::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "MacSetupStatus"); !ok) return tl::unexpected(ok.error());
  MacSetupStatus s;
  // Pairs each key with the member it fills. The first missing or non-boolean value returns its
  // error, and the partly filled status is dropped.
  for (auto [key, field] : {std::pair{"systemExtension", &s.systemExtension},
                            std::pair{"fullDiskAccess", &s.fullDiskAccess},
                            std::pair{"networkFilter", &s.networkFilter}}) {
    auto v = readRequired(value, key, readBool);
    if (!v) return tl::unexpected(std::move(v.error()));
    *field = *v;
  }
  return s;
}

Json MacSetupStatus::toJson() const {
  Json j = Json::object();
  j["fullDiskAccess"] = fullDiskAccess;
  j["networkFilter"] = networkFilter;
  j["systemExtension"] = systemExtension;
  return j;
}

std::string_view title(MacSetupStep step) {
  switch (step) {
    case MacSetupStep::systemExtension:
      return "Allow the Tessiva Kestrove system extension";
    case MacSetupStep::fullDiskAccess:
      return "Grant Full Disk Access";
    case MacSetupStep::networkFilter:
      return "Network filter is not on";
  }
  // Reached only by a value outside the named steps, since each of them returns above.
  return "";
}

std::string_view why(MacSetupStep step) {
  switch (step) {
    case MacSetupStep::systemExtension:
      return "The system extension is included. Network filtering is not turned on in this "
             "version.";
    case MacSetupStep::fullDiskAccess:
      return "Needed so Tessiva Kestrove can see the files AI apps try to use.";
    case MacSetupStep::networkFilter:
      return "Website filtering is not turned on in this version.";
  }
  return "";
}

std::string_view deepLink(MacSetupStep step) {
  return step == MacSetupStep::fullDiskAccess ? MacSetupStatus::fullDiskAccessLink
                                              : MacSetupStatus::systemExtensionLink;
}

bool isOn(MacSetupStep step, const MacSetupStatus& status) {
  switch (step) {
    case MacSetupStep::systemExtension:
      return status.systemExtension;
    case MacSetupStep::fullDiskAccess:
      return status.fullDiskAccess;
    case MacSetupStep::networkFilter:
      return status.networkFilter;
  }
  return false;
}

std::vector<MacSetupStep> availableMacSetupSteps() { return {}; }

}  // namespace KestroveProtocol
