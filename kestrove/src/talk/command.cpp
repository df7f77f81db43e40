/*
 * Carries out one action of `kestrove talk` and turns its outcome into printed text and an exit
 * status. cli calls dispatch, which picks a helper by the action word; the helpers hand failures
 * back as error values, and cli writes the error line. A phone message is answered first, before
 * HOME and the talk folder are checked, while the other actions run only after both checks pass.
 * What the helpers share is kept on disk under the home folder, such as the pairing record and the
 * alert switch, so no state is held here between calls.
 */
#include "talk/command.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <tl/expected.hpp>

#include "common/desktop_words.hpp"
#include "common/error_chain.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/process.hpp"
#include "talk/alerts.hpp"
#include "talk/bridge.hpp"
#include "talk/handle.hpp"
#include "talk/talk.hpp"

namespace kestrove::talk {

namespace fs = std::filesystem;

namespace {

using Result = tl::expected<void, ErrorChain>;

constexpr const char* kWelcome =
    "Tessiva Kestrove is connected. I'll ask you here before risky steps and tell you when I "
    "stop something. Send 'help' for commands.";
constexpr const char* kTest = "Test from Tessiva Kestrove: alerts reach this chat.";

Result status(const std::string& home, bool json) {
  // Both values are read once, so the JSON form and the worded form report from the same reading.
  const bool is_paired = paired(home).has_value();
  const bool alerts = alerts_on(home);
  if (json) {
    const std::string folder = dir(home);
    // A folder name that is not UTF-8 cannot be written as JSON text.
    if (!kestrove_core::text::is_utf8(folder)) {
      return tl::unexpected(ErrorChain::text("the talk folder's path is not valid text"));
    }
    kestrove_core::json::Json out = kestrove_core::json::Json::object();
    out["paired"] = is_paired;
    out["alerts"] = alerts;
    // The key `node` is present either way: a path when one is found, otherwise null, so a reader
    // of the JSON can tell "not found" without testing for a missing key.
    if (auto path = node(home)) {
      out["node"] = kestrove_core::paths::display(*path);
    } else {
      out["node"] = nullptr;
    }
    out["dir"] = folder;
    std::printf("%s\n", kestrove_core::json::to_compact(out).c_str());
    return {};
  }
  if (!is_paired) {
    std::printf("Not paired. Run: kestrove talk pair\n");
  } else {
    std::printf("Paired with Tessiva Talk. Alerts: %s.\n", alerts ? "on" : "off");
  }
  return {};
}

Result pair(const std::string& home, const std::optional<std::string>& png, bool again) {
  // An existing pairing without --again counts as success, so the command ends with status 0 and
  // the helper is not started.
  if (paired(home) && !again) {
    std::printf("Already paired with Tessiva Talk. Use --again to pair again.\n");
    return {};
  }
  // Without --png the code image goes into the talk folder as pair-qr.png.
  const std::string image = png ? *png : (fs::path(dir(home)) / "pair-qr.png").string();
  std::vector<std::string> args = {"pair", "--perms", "chat,approvals", "--png",
                                   kestrove_core::paths::display(image)};
  if (again) args.emplace_back("--again");
  auto command = agent(home, args);
  if (!command) return tl::unexpected(command.error());
  // The helper writes to the same standard output, so text still buffered here has to go out first
  // or it would appear after the helper's own.
  std::fflush(stdout);
  namespace platform = kestrove_platform;
  // The helper gets this process's own three streams, so the person sees its messages directly.
  // The last value is the one run_bridge also passes, so that the child does not outlive its
  // parent.
  auto pid = platform::start_child(
      argv(*command), command->environment,
      {platform::kInheritStream, platform::kInheritStream, platform::kInheritStream, true});
  if (!pid) return tl::unexpected(ErrorChain::text(pid.error()).context("talk-agent pair"));
  const auto code = platform::wait_child_status(*pid);
  // An empty result also differs from 0, so a failed wait takes this branch too. Three endings are
  // told apart: no status at all, a status above 128 for a child ended by a signal (137 reads "was
  // stopped"), and any other code, which is named (3 reads "ended with code 3").
  if (code != 0) {
    // Name what ended it and the next step: the helper's own reason, if any, is printed above.
    const std::string how = !code ? "the pairing helper could not be waited for"
                            : *code > 128
                                ? "the pairing helper was stopped"
                                : "the pairing helper ended with code " + std::to_string(*code);
    return tl::unexpected(ErrorChain::text(
        "pairing did not finish: " + how +
        " before the phone answered (see its message above). Check that the phone is online "
        "and scans the code before it expires, then run: kestrove talk pair" +
        (again ? " --again" : "")));
  }
  (void)send(home, kWelcome);
  return {};
}

// Puts the pairing record aside under a dated name instead of deleting it: at second 1700000000 it
// becomes tessiva-kestrove.json.unpaired-1700000000. With no talk folder or no record there is
// nothing to rename, and the same message is printed, so a second unpair succeeds as well.
Result unpair(const std::string& home) {
  auto folder = open_dir(home, kestrove_platform::IfMissing::kNone);
  if (!folder) return tl::unexpected(folder.error());
  const char* record = "tessiva-kestrove.json";
  struct stat st {};
  // The look-up and the rename both go through the opened folder, not through its path, so they
  // act on the one folder that open_dir accepted. A link at the record's name is looked at as
  // itself and not followed.
  if (folder->valid() && ::fstatat(folder->get(), record, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const std::string kept = std::string(record) + ".unpaired-" + std::to_string(seconds);
    if (::renameat(folder->get(), record, folder->get(), kept.c_str()) != 0) {
      return tl::unexpected(ErrorChain::system(errno));
    }
  }
  std::printf("%s\n", common::for_desktop("Unpaired on this Mac. Also remove \u201cTessiva "
                                          "Kestrove\u201d in Tessiva Talk \u2192 Kestrove \u2192 "
                                          "Agents.")
                          .c_str());
  return {};
}

Result switch_alerts(const std::string& home, bool on) {
  if (auto ok = set_alerts(home, on); !ok) return ok;
  std::printf("Phone alerts are %s.\n", on ? "on" : "off");
  return {};
}

Result test(const std::string& home) {
  if (!paired(home))
    return tl::unexpected(ErrorChain::text("not paired yet. Run: kestrove talk pair"));
  // Unlike the welcome after pairing, a failed send is reported here, since finding that out is
  // the point of the test.
  if (auto ok = send(home, kTest); !ok) return ok;
  std::printf("Sent a test message to Tessiva Talk.\n");
  return {};
}

Result dispatch(const std::string& action, const std::optional<std::string>& png, bool again,
                bool json) {
  const char* env = std::getenv("HOME");
  // A phone message always gets a worded reply and exit status 0, even without a home folder
  // (then the computer counts as not paired).
  if (action == "handle") {
    handle(env ? env : "");
    return {};
  }
  if (!env || !*env) return tl::unexpected(ErrorChain::text("HOME is not set"));
  const std::string home(env);
  // Nothing in a talk folder that is a link or that others may write is read or written.
  if (auto folder = open_dir(home, kestrove_platform::IfMissing::kNone); !folder) {
    return tl::unexpected(folder.error());
  }
  if (action == "status") return status(home, json);
  if (action == "pair") return pair(home, png, again);
  if (action == "unpair") return unpair(home);
  if (action == "alerts-on") return switch_alerts(home, true);
  if (action == "alerts-off") return switch_alerts(home, false);
  if (action == "test") return test(home);
  // Blocks in the foreground until the bridge ends, and its error becomes the error of the
  // command.
  if (action == "run") return run_bridge(home);
  // The bare word is caught separately so that the person is told the two exact spellings instead
  // of getting the general list.
  if (action == "alerts") {
    return tl::unexpected(ErrorChain::text("use `kestrove talk alerts-on` or `alerts-off`"));
  }
  return tl::unexpected(ErrorChain::text("unknown action `" + action +
                                         "` (status, pair, unpair, alerts-on, alerts-off, test)"));
}

}  // namespace

int cli(const std::string& action, const std::optional<std::string>& png, bool again, bool json) {
  auto result = dispatch(action, png, again, json);
  // Standard output is flushed before the error is written, so that where both streams go to one
  // terminal, earlier text stays above the error line.
  std::fflush(stdout);
  if (!result) {
    std::fprintf(stderr, "error: %s\n", result.error().full().c_str());
    return 1;
  }
  return 0;
}

}  // namespace kestrove::talk
