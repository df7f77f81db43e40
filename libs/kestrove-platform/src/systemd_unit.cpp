#include "kestrove_platform/systemd_unit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kestrove_platform {

namespace {

bool has_control(std::string_view value) {
  return std::any_of(value.begin(), value.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool plain_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A path written bare (WorkingDirectory=, StandardOutput=append:): only specifiers need care.
std::string bare_path(std::string_view path) {
  std::string out;
  for (char c : path) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

std::string unit_quote(std::string_view value, bool dollar) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
    if (c == '%' || (dollar && c == '$')) out += c;
  }
  return out + "\"";
}

tl::expected<std::string, std::string> systemd_unit(const UnitSpec& spec) {
  if (spec.arguments.empty() || spec.arguments[0].empty() || spec.arguments[0][0] != '/') {
    return tl::unexpected(std::string("the service's program is not an absolute path"));
  }
  // systemd refuses to run a program whose path holds a quote or a backslash.
  if (spec.arguments[0].find_first_of("\"'\\") != std::string::npos) {
    return tl::unexpected("systemd cannot run a program whose path holds a quote or a backslash: " +
                          spec.arguments[0]);
  }
  std::vector<std::string_view> values{spec.description, spec.out_log, spec.err_log};
  for (const auto& a : spec.arguments) values.push_back(a);
  for (const auto& [name, value] : spec.environment) {
    if (!plain_name(name)) return tl::unexpected("not an environment name: " + name);
    values.push_back(value);
  }
  if (spec.working_directory) values.push_back(*spec.working_directory);
  for (std::string_view v : values) {
    if (has_control(v)) {
      return tl::unexpected("a service value holds a control character: " + std::string(v));
    }
  }
  std::string out = "[Unit]\nDescription=" + bare_path(spec.description) + "\n\n[Service]\n";
  out += "ExecStart=";
  for (std::size_t i = 0; i < spec.arguments.size(); ++i) {
    if (i) out += ' ';
    // systemd expands variables in the arguments, never in the program's own path.
    out += unit_quote(spec.arguments[i], i > 0);
  }
  out += "\n";
  if (!spec.environment.empty()) {
    out += "Environment=";
    for (std::size_t i = 0; i < spec.environment.size(); ++i) {
      if (i) out += ' ';
      out += unit_quote(spec.environment[i].first + "=" + spec.environment[i].second, false);
    }
    out += "\n";
  }
  if (spec.working_directory)
    out += "WorkingDirectory=" + bare_path(*spec.working_directory) + "\n";
  out += "StandardOutput=append:" + bare_path(spec.out_log) + "\n";
  out += "StandardError=append:" + bare_path(spec.err_log) + "\n";
  out += "Restart=always\nRestartSec=2\n\n[Install]\nWantedBy=default.target\n";
  return out;
}

tl::expected<void, std::string> create_unit_logs(const UnitSpec& spec) {
  for (const std::string& path : {spec.out_log, spec.err_log}) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) return tl::unexpected("cannot create the folder of " + path + ": " + ec.message());
    int fd = ::open(path.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return tl::unexpected("cannot open " + path + ": " + std::strerror(errno));
    ::close(fd);
  }
  return {};
}

UnitSpec daemon_unit(const std::string& program, const std::string& home, const std::string& socket,
                     const std::string& logs) {
  UnitSpec spec;
  spec.description = "Tessiva Kestrove approval helper";
  spec.arguments = {program, "daemon", "--foreground"};
  spec.environment = {{"HOME", home}, {"KESTROVE_SOCK", socket}};
  spec.working_directory = logs;
  std::string folder = logs;
  if (folder.empty() || folder.back() != '/') folder += '/';
  spec.out_log = folder + "daemon.out.log";
  spec.err_log = folder + "daemon.err.log";
  return spec;
}

}  // namespace kestrove_platform
