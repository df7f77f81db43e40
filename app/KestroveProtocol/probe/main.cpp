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
//   ping                       probe the approval daemon as the app's service manager does
//   answer VERDICT             subscribe as an approval interface and answer the first request
//   check shell CMD | read PATH | mcp SERVER TOOL JSON
//                              judge one action through `kestrove check --json`, as the app
//   policy show | add-folder PATH | add-site TEXT | disable ID | enable ID | remove ID
//                              read or edit the user policy file as the app does

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/AuditLogEntry.hpp"
#include "KestroveProtocol/CheckOutcome.hpp"
#include "KestroveProtocol/DoctorReport.hpp"
#include "KestroveProtocol/Fixture.hpp"
#include "KestroveProtocol/JsonLinesClient.hpp"
#include "KestroveProtocol/LineCodec.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "kestrove_core/paths/files.hpp"
#include "policy.hpp"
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
    "       kestrove-protocol-probe timeline FILE\n"
    "       kestrove-protocol-probe ping\n"
    "       kestrove-protocol-probe answer allow_once|allow_session|always_allow|deny\n"
    "       kestrove-protocol-probe check shell COMMAND | read PATH | mcp SERVER TOOL JSON\n"
    "       kestrove-protocol-probe policy show | add-folder PATH | add-site TEXT\n"
    "       kestrove-protocol-probe policy disable ID | enable ID | remove ID\n";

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

// The app's own time-out for connecting to the daemon.
constexpr double kConnectSeconds = 2;

int ping(const std::vector<std::string>& args) {
  if (!args.empty()) return usage();
  kp::JsonLinesClient client(kp::JsonLinesClient::defaultSocketPath(kp::Env::process()));
  if (auto connected = client.connect(kConnectSeconds); !connected) {
    std::cerr << "error: " << connected.error().description() << '\n';
    return 1;
  }
  if (auto pinged = client.ping(); !pinged) {
    std::cerr << "error: " << kp::describe(pinged.error()) << '\n';
    return 1;
  }
  std::cout << "ping ok\n";
  return 0;
}

int answer(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage();
  auto verdict = kp::fromRawValue<kp::ApprovalVerdict>(args[0]);
  if (!verdict) return usage();
  kp::JsonLinesClient client(kp::JsonLinesClient::defaultSocketPath(kp::Env::process()));
  auto fail = [](const std::string& text) {
    std::cerr << "error: " << text << '\n';
    return 1;
  };
  if (auto r = client.connect(kConnectSeconds); !r) return fail(r.error().description());
  // It stands in for the app, and the daemon takes it for the app: it seals itself as the app.
  if (auto r = client.handshakeApp(); !r) return fail(r.error().description());
  // The daemon handles a connection's messages in order: its ping back means the
  // subscription is in place.
  if (auto r = client.send(kp::IpcMessage{kp::IpcMessage::Ping{}}); !r) {
    return fail(r.error().description());
  }
  for (;;) {
    auto message = client.receive();
    if (!message) return fail(kp::describe(message.error()));
    if (std::holds_alternative<kp::IpcMessage::Ping>(message->value)) break;
  }
  std::cout << "subscribed" << std::endl;
  for (;;) {
    auto message = client.receive();
    if (!message) return fail(kp::describe(message.error()));
    auto request = message->asRequest();
    if (!request) continue;
    if (auto r = client.respond(request->id, *verdict, "kestrove-protocol-probe"); !r) {
      return fail(r.error().description());
    }
    // The daemon takes the app's answer only while it can see that nobody traces the app:
    // stay until it has settled the request.
    for (;;) {
      auto settled = client.receive();
      if (!settled) return fail(kp::describe(settled.error()));
      const auto* event = std::get_if<kp::IpcMessage::Event>(&settled->value);
      if (event && event->requestId == request->id) break;
    }
    std::cout << "answered " << request->id << ' ' << args[0] << ": " << request->actionSummary
              << '\n';
    return 0;
  }
}

int check(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  auto kind = kp::fromRawValue<kp::CheckKind>(args[0]);
  std::size_t wanted = kind == kp::CheckKind::mcp ? 4 : 2;
  if (!kind || args.size() != wanted) return usage();
  std::string shell, read, server, tool, json;
  if (*kind == kp::CheckKind::shell) shell = args[1];
  if (*kind == kp::CheckKind::read) read = args[1];
  if (*kind == kp::CheckKind::mcp) {
    server = args[1];
    tool = args[2];
    json = args[3];
  }
  auto outcome = kp::CheckOutcome::run(kp::Host::process(), *kind, shell, read, server, tool, json);
  if (outcome.decision) {
    auto text = kp::ProtocolJSON::encode(outcome.decision->toJson());
    if (!text) {
      std::cerr << "error: " << text.error().message << '\n';
      return 1;
    }
    std::cout << *text << '\n';
    return outcome.exitCode;
  }
  std::cerr << "error: " << outcome.error.value_or("") << '\n';
  return outcome.exitCode != 0 ? outcome.exitCode : 1;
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
  if (command == "ping") return ping(args);
  if (command == "answer") return answer(args);
  if (command == "check") return check(args);
  if (command == "policy") return probe::policy(args);
  return usage();
}
