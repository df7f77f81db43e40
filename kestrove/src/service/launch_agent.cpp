#include "service/launch_agent.hpp"

#include <chrono>
#include <thread>

#include "kestrove_ipc/transport.hpp"
#include "kestrove_platform/process.hpp"

namespace kestrove::setup {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool launchctl_ok(const std::vector<std::string>& arguments) {
  auto status = quiet("launchctl", arguments);
  return status && *status == 0;
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out = replace_all(std::string(text), "&", "&amp;");
  out = replace_all(std::move(out), "<", "&lt;");
  out = replace_all(std::move(out), ">", "&gt;");
  return replace_all(std::move(out), "\"", "&quot;");
}

std::string xml_unescape(std::string_view text) {
  std::string out = replace_all(std::string(text), "&lt;", "<");
  out = replace_all(std::move(out), "&gt;", ">");
  out = replace_all(std::move(out), "&quot;", "\"");
  return replace_all(std::move(out), "&amp;", "&");
}

tl::expected<int, std::string> quiet(const std::string& program,
                                     const std::vector<std::string>& arguments) {
  namespace platform = kestrove_platform;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // No output is read: a daemon that launchctl starts can hold a pipe open long after
  // launchctl itself has ended, so capturing would wait for the daemon.
  platform::StartOptions options{platform::kInheritStream, platform::kNullStream,
                                 platform::kNullStream};
  options.search_path = true;
  auto pid = platform::start_child(argv, platform::current_environment(), options);
  if (!pid) return tl::unexpected(program + ": " + pid.error());
  auto status = platform::wait_child_status(*pid);
  if (!status) return tl::unexpected(program + ": the program could not be waited for");
  return *status;
}

void restart_launch_agent(std::string_view label, const std::string& plist_path) {
  using namespace std::chrono_literals;
  std::string domain = "gui/" + std::to_string(kestrove_ipc::transport::current_uid());
  std::string target = domain + "/" + std::string(label);
  (void)quiet("launchctl", {"bootout", target});
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (launchctl_ok({"print", target}) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (launchctl_ok({"bootstrap", domain, plist_path})) break;
    if (launchctl_ok({"print", target})) break;  // loaded after all
    std::this_thread::sleep_for(500ms);
  }
  (void)quiet("launchctl", {"kickstart", "-k", target});
}

std::string launch_agent_plist(const std::string& program, const std::string& home,
                               const std::string& socket, const std::string& logs) {
  auto string = [](std::string_view indent, std::string_view value) {
    return std::string(indent) + "<string>" + std::string(value) + "</string>\n";
  };
  std::string logs_dir = logs;
  if (!logs_dir.empty() && logs_dir.back() != '/') logs_dir += '/';
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "    <key>Label</key>\n";
  out += string("    ", kLaunchAgentLabel);
  out += "    <key>ProgramArguments</key>\n    <array>\n";
  out += string("        ", xml_escape(program));
  out += "        <string>daemon</string>\n        <string>--foreground</string>\n";
  out += "    </array>\n    <key>EnvironmentVariables</key>\n    <dict>\n";
  out += "        <key>HOME</key>\n" + string("        ", xml_escape(home));
  out += "        <key>KESTROVE_SOCK</key>\n" + string("        ", xml_escape(socket));
  out +=
      "    </dict>\n"
      "    <key>RunAtLoad</key>\n    <true/>\n"
      "    <key>KeepAlive</key>\n    <true/>\n"
      "    <key>ProcessType</key>\n    <string>Background</string>\n"
      "    <key>WorkingDirectory</key>\n";
  out += string("    ", xml_escape(logs));
  out +=
      "    <key>StandardOutPath</key>\n" + string("    ", xml_escape(logs_dir + "daemon.out.log"));
  out += "    <key>StandardErrorPath</key>\n" +
         string("    ", xml_escape(logs_dir + "daemon.err.log"));
  out += "</dict>\n</plist>\n";
  return out;
}

std::optional<std::string> first_program_argument(std::string_view plist) {
  constexpr std::string_view kKey = "<key>ProgramArguments</key>";
  constexpr std::string_view kOpen = "<string>";
  std::size_t key = plist.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  std::size_t open = plist.find(kOpen, key + kKey.size());
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t start = open + kOpen.size();
  std::size_t close = plist.find("</string>", start);
  if (close == std::string_view::npos) return std::nullopt;
  return xml_unescape(plist.substr(start, close - start));
}

}  // namespace kestrove::setup
