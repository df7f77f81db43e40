// kestrove-protocol-probe: a developer's window onto the app's protocol module. It reads and
// writes exactly what the app would, so a change on either side of a format shows up here
// without the app.
//
//   fixture FILE...            check stored documents by their file names' prefixes
//   encode hello ui|client     print one encoded message line (also: encode subscribe|ping)
//   audit FILE [--limit N]     the newest audit entries as decision events, newest first
//   doctor                     read `doctor --json` output on standard input, print the status
//   strings --markdown         the review document of the app's texts
//   timeline FILE              row count and newest row of a saved `dashboard --json` output

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/AuditLogEntry.hpp"
#include "KestroveProtocol/DoctorReport.hpp"
#include "KestroveProtocol/Fixture.hpp"
#include "KestroveProtocol/LineCodec.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "kestrove_core/paths/files.hpp"
#include "texts.hpp"

namespace kp = KestroveProtocol;

namespace {

constexpr std::string_view kUsage =
    "usage: kestrove-protocol-probe fixture FILE...\n"
    "       kestrove-protocol-probe encode hello ui|client\n"
    "       kestrove-protocol-probe encode subscribe|ping\n"
    "       kestrove-protocol-probe audit FILE [--limit N]\n"
    "       kestrove-protocol-probe doctor < doctor-output.json\n"
    "       kestrove-protocol-probe strings --markdown\n"
    "       kestrove-protocol-probe timeline FILE\n";

int usage() {
  std::cerr << kUsage;
  return 2;
}

int fixture(const std::vector<std::string>& files) {
  if (files.empty()) return usage();
  int status = 0;
  for (const auto& file : files) {
    // The kind comes from the bare file name, never from the folders in front of it.
    std::string name = std::filesystem::path(file).filename().string();
    auto data = kestrove_core::paths::read_regular_file(file);
    if (!data) {
      std::cout << "error " << file << ": cannot read: " << data.error().message() << '\n';
      status = 1;
      continue;
    }
    auto checked = kp::decodeFixture(name, *data);
    if (!checked) {
      std::cout << "error " << file << ": " << kp::describe(checked.error()) << '\n';
      status = 1;
      continue;
    }
    std::cout << "ok " << file << " (" << kp::rawValue(*kp::fixtureKind(name)) << ")\n";
  }
  return status;
}

int encode(const std::vector<std::string>& args) {
  std::optional<kp::IpcMessage> message;
  if (args.size() == 2 && args[0] == "hello") {
    if (auto role = kp::fromRawValue<kp::IpcRole>(args[1])) message = kp::IpcMessage::hello(*role);
  } else if (args.size() == 1 && args[0] == "subscribe") {
    message = kp::IpcMessage{kp::IpcMessage::Subscribe{}};
  } else if (args.size() == 1 && args[0] == "ping") {
    message = kp::IpcMessage{kp::IpcMessage::Ping{}};
  }
  if (!message) return usage();
  auto line = kp::encodeLine(*message);
  if (!line) {
    std::cerr << "error: " << line.error().description() << '\n';
    return 1;
  }
  std::cout << *line;
  return 0;
}

int audit(const std::vector<std::string>& args) {
  std::optional<std::string> file;
  std::size_t limit = 50;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--limit") {
      if (i + 1 >= args.size()) return usage();
      const std::string& text = args[++i];
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
      if (ec != std::errc() || end != text.data() + text.size()) {
        std::cerr << "error: --limit needs a whole number, got " << text << '\n';
        return 2;
      }
    } else if (!file) {
      file = args[i];
    } else {
      return usage();
    }
  }
  if (!file) return usage();
  for (const auto& entry : kp::AuditLogEntry::readRecent(*file, limit)) {
    auto text = kp::ProtocolJSON::encode(entry.asDecisionEvent().toJson());
    if (!text) {
      std::cerr << "error: " << text.error().message << '\n';
      return 1;
    }
    std::cout << *text << '\n';
  }
  return 0;
}

int doctor(const std::vector<std::string>& args) {
  if (!args.empty()) return usage();
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto report = kp::DoctorReport::parse(input);
  if (!report) {
    std::cerr << kp::description(report.error()) << '\n';
    return 1;
  }
  std::cout << kp::rawValue(report->status) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "fixture") return fixture(args);
  if (command == "encode") return encode(args);
  if (command == "audit") return audit(args);
  if (command == "doctor") return doctor(args);
  if (command == "strings") return probe::strings(args);
  if (command == "timeline") return probe::timeline(args);
  return usage();
}
