/*
 * Reads environment variables and the home folder through three functions held by Env, so callers
 * work the same way on live or fixed data. The process variant asks the system at each call, while
 * the fixed one answers from a stored map.
 */
#include "KestroveProtocol/Env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

extern char** environ;

namespace KestroveProtocol {

namespace {

std::string homeFromUserDatabase() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing user also returns 0 but leaves found null, so both are tested. pw_dir points into
  // buffer, so it must be copied into the returned string before buffer goes away.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

Env::Env(Lookup lookup, std::function<std::string()> accountHome, std::function<Variables()> list)
    : lookup_(std::move(lookup)), accountHome_(std::move(accountHome)), list_(std::move(list)) {}

Env Env::process() {
  return Env(
      [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise.
        if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
        return std::nullopt;
      },
      homeFromUserDatabase,
      [] {
        Variables vars;
        for (char** e = environ; e && *e; ++e) {
          std::string_view entry(*e);
          auto eq = entry.find('=');
          // Only the first "=" splits, so A=b=c gives A with the value b=c.
          if (eq == std::string_view::npos || eq == 0) continue;
          vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
        }
        return vars;
      });
}

Env Env::fixed(Variables variables, std::string accountHome) {
  // Both lambdas share one constant map, which lives as long as either of them does.
  auto shared = std::make_shared<const Variables>(std::move(variables));
  return Env(
      [shared](std::string_view name) -> std::optional<std::string> {
        if (auto it = shared->find(name); it != shared->end()) return it->second;
        return std::nullopt;
      },
      [home = std::move(accountHome)] { return home; }, [shared] { return *shared; });
}

std::optional<std::string> Env::raw(std::string_view name) const { return lookup_(name); }

std::optional<std::string> Env::value(std::string_view name) const {
  auto v = lookup_(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::string Env::home() const {
  if (auto h = value("HOME")) return *h;
  return accountHome();
}

std::string Env::accountHome() const { return accountHome_(); }

// The listing function may be left unset, which gives an empty map.
Env::Variables Env::all() const { return list_ ? list_() : Variables{}; }

}  // namespace KestroveProtocol
