#pragma once
// The process environment as the app sees it. Everything that reads a variable or the home
// folder takes an Env, so tests hand in a fixed one instead of changing the real environment.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace KestroveProtocol {

class Env {
 public:
  // `lookup` answers a variable as set (possibly empty) or unset; `accountHome` is the home
  // folder that the user database gives for this account.
  using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
  using Variables = std::map<std::string, std::string, std::less<>>;
  // `list` gives every variable, for the environment of child processes; none lists nothing.
  Env(Lookup lookup, std::function<std::string()> accountHome,
      std::function<Variables()> list = {});

  // The real process environment and account.
  static Env process();
  // A fixed set of variables and account home, for tests and probes.
  static Env fixed(Variables variables, std::string accountHome);

  // The variable exactly as set, an empty value included.
  std::optional<std::string> raw(std::string_view name) const;
  // The variable only when it is set and not empty: an empty value counts as unset.
  std::optional<std::string> value(std::string_view name) const;
  // `HOME` when set and not empty, else the account's home folder.
  std::string home() const;
  std::string accountHome() const;
  // Every variable, empty values included.
  Variables all() const;

 private:
  Lookup lookup_;
  std::function<std::string()> accountHome_;
  std::function<Variables()> list_;
};

}  // namespace KestroveProtocol
