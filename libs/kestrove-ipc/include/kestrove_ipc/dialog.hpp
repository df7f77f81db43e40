#pragma once
// The system dialog that asks the person directly when the approval daemon cannot be used.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "kestrove_core/model/approval.hpp"

namespace kestrove_ipc::dialog {

using kestrove_core::model::approval::ApprovalRequest;
using kestrove_core::model::approval::ApprovalVerdict;

// A fallback prompt: a verdict, or an error text when no dialog could be shown.
class Dialog {
 public:
  virtual ~Dialog() = default;
  virtual tl::expected<ApprovalVerdict, std::string> prompt(const ApprovalRequest& request) const = 0;
};

// The AppleScript dialog run through the `osascript` program at `program`.
class OsascriptDialog : public Dialog {
 public:
  tl::expected<ApprovalVerdict, std::string> prompt(const ApprovalRequest& request) const override;

  // Always an absolute path: the dialog's answer allows actions, so it never comes from a
  // program found on the PATH, which the agent can write.
  std::string program = "/usr/bin/osascript";

  // The dialog gives up by itself after 30 seconds; a child still running well after that
  // is stuck and is killed, so a hung dialog cannot hang the hook.
  std::chrono::milliseconds kill_after{40'000};
};

// The largest action summary plus reason a dialog is built for (1 MiB, the most any supported
// system passes as the arguments of a child); a larger request is refused without running one.
inline constexpr std::size_t kMaxScriptBytes = 1024 * 1024;

// The platform's default prompt: the AppleScript dialog of `platform_dialog_program()`, or an
// error without running anything where the system has no dialog.
class PlatformDialog : public Dialog {
 public:
  tl::expected<ApprovalVerdict, std::string> prompt(const ApprovalRequest& request) const override;
};

// The program the platform dialog runs: macOS's own `/usr/bin/osascript`; none on other
// systems, which have no such dialog. A test build alone takes a stand-in named by
// `KESTROVE_DIALOG_PROGRAM`.
std::optional<std::string> platform_dialog_program();

// The error of the platform dialog where the system has none.
inline constexpr const char* kNoDialogText = "this system has no approval dialog";

// The one-line AppleScript program that shows the request.
std::string osascript_source(const ApprovalRequest& request);

// Maps the dialog's standard output to a verdict (a result naming no button is a deny).
ApprovalVerdict verdict_from_output(const std::string& out);

}  // namespace kestrove_ipc::dialog
