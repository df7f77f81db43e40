#include "service/desktop.hpp"

#include <fmt/format.h>

#include <chrono>

#include "kestrove_platform/process.hpp"

extern char** environ;

namespace kestrove::service {

namespace {

using namespace std::chrono_literals;

// Our environment with a UTF-8 character set: without one `gdbus` turns every non-ASCII
// character of the texts into "?".
std::vector<std::string> utf8_environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("LC_ALL=")) continue;
    out.emplace_back(entry);
  }
  out.emplace_back("LC_ALL=C.UTF-8");
  return out;
}

bool run_quietly(const std::vector<std::string>& argv, std::optional<std::vector<std::string>> env) {
  kestrove_platform::RunOptions options;
  options.timeout = 10s;
  options.max_output = 64 * 1024;
  options.environment = std::move(env);
  auto run = kestrove_platform::run_capture(argv, options);
  return run && !run->timed_out && run->exit_status == 0;
}

}  // namespace

std::string gvariant_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string notice_body(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> notice_command(const std::string& title, const std::string& text) {
  return {"gdbus",
          "call",
          "--session",
          "--dest",
          "org.freedesktop.Notifications",
          "--object-path",
          "/org/freedesktop/Notifications",
          "--method",
          "org.freedesktop.Notifications.Notify",
          gvariant_string("Tessiva Kestrove"),
          "uint32 0",
          gvariant_string(""),
          gvariant_string(title),
          gvariant_string(notice_body(text)),
          "@as []",
          "@a{sv} {}",
          "int32 -1"};
}

bool show_notice(const std::string& title, const std::string& text, std::ostream& fallback) {
  if (run_quietly(notice_command(title, text), utf8_environment())) return true;
  fallback << title << ": " << text << "\n";
  fallback.flush();
  return false;
}

bool open_with_desktop(const std::string& address) {
  return run_quietly({"xdg-open", address}, std::nullopt);
}

}  // namespace kestrove::service
