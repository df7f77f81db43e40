/*
 * Asks for approval through an AppleScript dialog run as a child process and turns the child's
 * output into a verdict. PlatformDialog picks the program and hands over to OsascriptDialog, which
 * builds the script, runs it and decodes what it printed. An error means that no answer was
 * obtained, while Deny also covers a dialog that ended normally without an allow button. Nothing
 * is kept between calls.
 */
#include "kestrove_ipc/dialog.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "kestrove_ipc/ui.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_platform/test_build.hpp"

namespace kestrove_ipc::dialog {

namespace {

// Makes text fit inside a double-quoted AppleScript literal: say "hi" becomes say \"hi\". A single
// pass, so the backslashes it adds are not escaped again.
std::string applescript_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

std::string trim(const std::string& s) {
  auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0, e = s.size();
  while (b < e && space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && space(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Lossy UTF-8 decoding: invalid sequences become U+FFFD.
std::string lossy_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (ok && len > 1) {
      // Refuse overlongs, surrogates and values above U+10FFFF.
      unsigned char c1 = static_cast<unsigned char>(bytes[i + 1]);
      if ((len == 2 && c < 0xC2) || (len == 3 && c == 0xE0 && c1 < 0xA0) ||
          (len == 3 && c == 0xED && c1 >= 0xA0) || (len == 4 && c == 0xF0 && c1 < 0x90) ||
          (len == 4 && (c > 0xF4 || (c == 0xF4 && c1 >= 0x90)))) {
        ok = false;
      }
    }
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Skip one byte only, so valid text right after a broken sequence survives: E2 82 41 gives
      // two U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string osascript_source(const ApprovalRequest& request) {
  std::string message = fmt::format(
      "Tessiva Kestrove needs approval.\n\nAgent: {}\nAction: {}\nRule: {}\n{}\n{}",
      kestrove_core::model::context::name(request.agent.agent), request.action_summary,
      request.rule.value_or("(none)"), ui::risk_line(request), request.reason_user);
  // The whole message is escaped after formatting, so a quote in the action or reason cannot end
  // the literal and run as script. Deny is the default button, and the dialog closes itself after
  // 30 seconds.
  return "display dialog \"" + applescript_escape(message) +
         "\" buttons {\"Deny\", \"Allow once\", \"Allow for session\", \"Always allow\"} default "
         "button \"Deny\" with title \"Tessiva Kestrove\" giving up after 30";
}

// Looks for the button label anywhere in the output. A dialog that gave up names no button, so it
// falls through to Deny, as does empty output.
ApprovalVerdict verdict_from_output(const std::string& out) {
  if (out.find("Always allow") != std::string::npos) return ApprovalVerdict::AlwaysAllow;
  if (out.find("Allow for session") != std::string::npos) return ApprovalVerdict::AllowSession;
  if (out.find("Allow once") != std::string::npos) return ApprovalVerdict::AllowOnce;
  return ApprovalVerdict::Deny;
}

tl::expected<ApprovalVerdict, std::string> OsascriptDialog::prompt(
    const ApprovalRequest& request) const {
  // The script travels as one argument of the child, and the system refuses to start a child
  // whose argument is larger than this (less still on some systems): such a request cannot be
  // shown, so the script of a huge action is not even built.
  if (request.action_summary.size() + request.reason_user.size() > kMaxScriptBytes) {
    return tl::unexpected(std::string("the request is too large to show in a dialog"));
  }
  kestrove_platform::RunOptions options;
  // Limits the child itself, apart from the script's own 30-second give-up: that one exits
  // normally and reads as Deny, this one is reported as an error.
  options.timeout = kill_after;
  auto run = kestrove_platform::run_capture({program, "-e", osascript_source(request)}, options);
  if (!run) return tl::unexpected(run.error());
  if (run->timed_out) return tl::unexpected(std::string("the dialog did not answer and was closed"));
  if (run->exit_status != 0) return tl::unexpected(trim(lossy_utf8(run->err)));
  return verdict_from_output(lossy_utf8(run->out));
}

std::optional<std::string> platform_dialog_program() {
  // The environment can replace the dialog program only in a test build; an unset or empty
  // variable falls through to the platform's choice.
  if (kestrove_platform::test_build()) {
    const char* stand_in = std::getenv("KESTROVE_DIALOG_PROGRAM");
    if (stand_in && *stand_in) return std::string(stand_in);
  }
#ifdef __APPLE__
  return std::string("/usr/bin/osascript");
#else
  return std::nullopt;
#endif
}

tl::expected<ApprovalVerdict, std::string> PlatformDialog::prompt(
    const ApprovalRequest& request) const {
  auto program = platform_dialog_program();
  if (!program) return tl::unexpected(std::string(kNoDialogText));
  OsascriptDialog dialog;
  dialog.program = std::move(*program);
  return dialog.prompt(request);
}

}  // namespace kestrove_ipc::dialog
