/*
 * Checks the exact wording of the IPC errors and which of them report a cause. One table pairs
 * each error with its full text, so a changed word in to_string fails here.
 */
#include "kestrove_ipc/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace kestrove_ipc::error {
namespace {

TEST(IpcError, DisplayTexts) {
  struct Case {
    IpcError error;
    std::string text;
  };
  // The \xff in the second path is not valid UTF-8. It must come out as EF BF BD, the encoding of
  // the replacement character U+FFFD, so that the message stays printable. The mode 0644 is an
  // octal literal and must print in octal too.
  std::vector<Case> cases = {
      {IpcError::io("connect", "/s.sock", ECONNREFUSED), "cannot connect /s.sock: Connection refused"},
      {IpcError::io("stat", "/tmp/\xff.sock", ENOENT),
       "cannot stat /tmp/\xEF\xBF\xBD.sock: No such file or directory"},
      {IpcError::protocol("eof"), "eof"},
      {Timeout{"r-1"}, "approval request `r-1` timed out waiting for a UI"},
      {BadPermissions{"/s", 0644}, "socket /s has mode 0o644; Tessiva Kestrove requires 0600"},
      {PeerUid{501, 502}, "peer uid 501 does not match daemon uid 502"},
      {UnsupportedVersion{2}, "unsupported IPC protocol version 2; this build speaks version 1"},
      {AlreadyRunning{"/s"}, "an approval daemon is already listening on /s"},
      {AlwaysAllow{"boom"}, "always_allow could not write a user rule: boom"},
      {MissingHome{}, "HOME is not set; cannot locate the Tessiva Kestrove socket"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(IpcError, OnlyIoHasACause) {
  EXPECT_EQ(IpcError::io("read", "<socket>", EPIPE).source(), "Broken pipe");
  // A protocol error has a text but no underlying cause, so source is empty although to_string is
  // not.
  EXPECT_EQ(IpcError::protocol("x").source(), std::nullopt);
  EXPECT_EQ(IpcError(MissingHome{}).source(), std::nullopt);
}

}  // namespace
}  // namespace kestrove_ipc::error
