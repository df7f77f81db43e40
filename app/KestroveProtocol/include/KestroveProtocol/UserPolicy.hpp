#pragma once
// The user policy file as the app sees it: the few things it shows and edits (the default ask
// time-out and threshold, the switched-off catalogue rules, the user's own rules), and every
// other part of the file kept as read, so a save from the app never drops a rule, key or value
// that the command-line program or the person wrote. Every change is an edit applied to the file
// as it is on disk at the moment of saving, under the program's edit lock, and only a text the
// program's validator accepts replaces the file.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "KestroveProtocol/Host.hpp"
#include "KestroveProtocol/RawText.hpp"

namespace KestroveProtocol {

// A part of the file that the model does not hold, as YAML means it: a scalar with its
// core-schema type and text, a sequence or a mapping. Written back with the program's emitter.
struct KeptYaml {
  enum class Kind : std::uint8_t { scalar, sequence, mapping };
  enum class Type : std::uint8_t { null, boolean, integer, real, text };
  Kind kind = Kind::scalar;
  Type type = Type::null;
  std::string text;             // scalars; "" for nothing written, "~" for any spelled null
  std::vector<KeptYaml> items;  // sequence items; mapping keys and values, alternating
  bool operator==(const KeptYaml&) const = default;
};

struct UserRule {
  enum class MatchKind { paths, program, raw, site };

  static constexpr std::string_view folderPrefix = "user.protected.folder.";
  static constexpr std::string_view sitePrefix = "user.protected.site.";

  std::string id;
  std::optional<std::string> description;
  std::string severity;
  std::string decision;
  MatchKind matchKind = MatchKind::paths;
  std::vector<std::string> values;
  // The rule as read when it holds more than the members above say (an agent message, other
  // match keys, another layout of its match): written back as read, so its meaning stays.
  // None for rules the app made or that the members above describe completely.
  std::optional<KeptYaml> kept;

  UserRule() = default;
  UserRule(std::string id, std::optional<std::string> description, std::string severity,
           std::string decision, MatchKind matchKind, std::vector<std::string> values)
      : id(std::move(id)),
        description(std::move(description)),
        severity(std::move(severity)),
        decision(std::move(decision)),
        matchKind(matchKind),
        values(std::move(values)) {}

  // The description when present and not empty, else the first value, else the id.
  std::string displayName() const;
  // The rule as an item of the `rules` list, each line starting with `indent` spaces.
  std::vector<std::string> yamlLines(std::size_t indent) const;

  // The folder's path is glob-escaped in both values, so it matches that folder only.
  static UserRule folder(std::string id, std::string path);
  // `domain` as normalised; a name that is not ASCII is matched in its IDNA form as well.
  static UserRule site(std::string id, std::string domain);
  static UserRule custom(std::string id, std::string description, std::string severity,
                         std::string decision, MatchKind matchKind, std::string value);
  // A rule id made from a name a person typed: a name that is already a valid id stays as it
  // is; otherwise each run of other characters becomes "_" and letters go lower case
  // ("Terraform destroy" gives "terraform_destroy"). None when nothing of it is left.
  static std::optional<std::string> idFromName(std::string_view name);

  bool operator==(const UserRule&) const = default;
};

template <>
struct RawTextTable<UserRule::MatchKind> {
  static constexpr std::string_view typeName = "MatchKind";
  static constexpr std::array<std::string_view, 4> names = {"paths", "program", "raw", "site"};
};

struct UserPolicyFile {
  std::uint32_t version = 1;
  bool allowOverrideCritical = false;
  std::optional<std::uint64_t> askTimeoutSeconds;
  std::optional<double> askThreshold;
  std::vector<std::string> disable;
  std::vector<UserRule> rules;
  // Entries of `defaults` and of the top level that the model does not hold, in file order,
  // as mapping items (key, value, key, value...). A modelled key whose value the model cannot
  // hold (`version: "2"`, `defaults: [x]`) is kept here too, as written.
  std::vector<KeptYaml> keptDefaults;
  std::vector<KeptYaml> keptTopLevel;
  // False for a model read from text that is not YAML, or not a mapping: saving it would
  // replace a file the app could not understand, so the save refuses.
  bool saveable = true;

  static const UserPolicyFile empty;

  UserPolicyFile() = default;
  UserPolicyFile(std::uint32_t version, bool allowOverrideCritical,
                 std::vector<std::string> disable, std::vector<UserRule> rules)
      : version(version),
        allowOverrideCritical(allowOverrideCritical),
        disable(std::move(disable)),
        rules(std::move(rules)) {}

  std::vector<UserRule> folders() const;
  std::vector<UserRule> sites() const;
  std::vector<UserRule> custom() const;

  // Reads the text with the program's YAML reader. Never fails: text that is not YAML (or
  // whose top level is not a mapping) gives `empty`, marked unsaveable; an empty text or one of
  // comments only gives `empty`.
  static UserPolicyFile parse(std::string_view text);
  // The same, but text the app cannot understand is an error saying why (with its line).
  static tl::expected<UserPolicyFile, std::string> read(std::string_view text);
  static tl::expected<UserPolicyFile, std::error_code> load(const std::string& path);
  // The user policy file under the home folder; `empty` when it cannot be read.
  static UserPolicyFile loadFromHome(const Env& env);

  // The whole file text: the modelled parts in the app's layout, then what the model keeps.
  std::string yaml() const;
  // Writes `yaml()` over the user policy file atomically (no lock, no validation).
  tl::expected<void, std::error_code> writeToHome(const Env& env) const;

  // Edits in memory; the app hands them to UserPolicyWriter::apply as PolicyEdits.
  void addFolder(std::string_view path);
  // A text that `siteDomain` refuses changes nothing.
  void addSite(std::string_view domain);
  void removeRule(std::string_view id);
  void setDisabled(std::string_view id, bool disabled);
  static std::string normalisedDomain(std::string_view text);
  // The normalised domain when it is a host name with an optional port 1-65535; otherwise a
  // plain sentence saying what is wrong.
  static tl::expected<std::string, std::string> siteDomain(std::string_view text);

  // Equality of what the file means; `saveable` is not part of it.
  bool operator==(const UserPolicyFile& other) const;
};

// The readable slug and FNV-1a 64 suffix of a folder (or site) rule's id. The readable part is
// ASCII, as rule ids must be: accents are dropped, other characters become ".".
std::string policySlug(std::string_view path);
// The path with `\ * ? [ ] { }` escaped, so the policy's glob matcher reads it literally.
std::string globEscaped(std::string_view path);
// A scalar in YAML double quotes that reads back as exactly `text`.
std::string quotedYaml(std::string_view text);
// "%.2f" without the C locale.
std::string thresholdText(double value);

class PolicyWriteError {
 public:
  explicit PolicyWriteError(std::string text) : text_(std::move(text)) {}
  static PolicyWriteError invalid(std::string text) { return PolicyWriteError(std::move(text)); }
  const std::string& text() const { return text_; }
  // The text, or "Could not save your safety rules." when it is empty.
  std::string description() const;
  bool operator==(const PolicyWriteError&) const = default;

 private:
  std::string text_;
};

// One change the app makes: applied to the file as it is on disk when the save runs, so the
// rules that the daemon, the command-line program or the person wrote meanwhile stay.
using PolicyEdit = std::function<void(UserPolicyFile&)>;

namespace UserPolicyWriter {

// Holding the program's edit lock throughout: reads the user policy file, applies `edit`,
// writes the text to a temporary sibling, has `kestrove rules validate <sibling> --as user`
// judge it, and renames only a valid text over the file. Answers the file as saved. A rejected
// text is removed and the file keeps its bytes; a file that cannot be read, or is not YAML, is
// never replaced, and without a program to validate with nothing is written.
tl::expected<UserPolicyFile, PolicyWriteError> apply(const Host& host, const PolicyEdit& edit);

}  // namespace UserPolicyWriter

}  // namespace KestroveProtocol
