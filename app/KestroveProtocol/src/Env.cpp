#include "KestroveProtocol/Env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace KestroveProtocol {

namespace {

std::string homeFromUserDatabase() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

Env::Env(Lookup lookup, std::function<std::string()> accountHome)
    : lookup_(std::move(lookup)), accountHome_(std::move(accountHome)) {}

Env Env::process() {
  return Env(
      [](std::string_view name) -> std::optional<std::string> {
        if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
        return std::nullopt;
      },
      homeFromUserDatabase);
}

Env Env::fixed(std::map<std::string, std::string, std::less<>> variables, std::string accountHome) {
  return Env(
      [vars = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        if (auto it = vars.find(name); it != vars.end()) return it->second;
        return std::nullopt;
      },
      [home = std::move(accountHome)] { return home; });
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

}  // namespace KestroveProtocol
