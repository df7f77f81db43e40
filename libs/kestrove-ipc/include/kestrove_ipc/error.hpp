#pragma once
// The one error of the approval library. Its display text is what users see: the daemon
// command, the terminal approver, the health report and setup print it unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrove_ipc::error {

// A system call failed: `op` is a fixed word ("connect", "read", ...), `path` the file or a
// placeholder such as "<socket>", `code` the errno (0 when the failure is not a system error)
// and `source` the system error's text.
struct Io {
  std::string op;
  std::string path;
  int code = 0;
  std::string source;
};
struct Protocol {
  std::string text;
};
struct Timeout {
  std::string id;
};
struct BadPermissions {
  std::string path;
  std::uint32_t mode = 0;
};
struct PeerUid {
  std::uint32_t peer = 0;
  std::uint32_t expected = 0;
};
struct UnsupportedVersion {
  std::uint32_t version = 0;
};
struct AlreadyRunning {
  std::string path;
};
struct AlwaysAllow {
  std::string text;
};
struct MissingHome {};

// The invalid-data failure of a line that is not UTF-8.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

class IpcError {
 public:
  using Value = std::variant<Io, Protocol, Timeout, BadPermissions, PeerUid, UnsupportedVersion,
                             AlreadyRunning, AlwaysAllow, MissingHome>;

  // Implicit from each kind, so `return tl::unexpected(IpcError(Timeout{id}))` reads plainly.
  template <typename Kind>
    requires std::is_constructible_v<Value, Kind&&>
  IpcError(Kind&& kind) : value_(std::forward<Kind>(kind)) {}  // NOLINT

  // An Io error from an errno value; its source text is the system's.
  static IpcError io(std::string_view op, std::string path, int code);
  // An Io error whose cause is not an errno (invalid data, a refused file type).
  static IpcError io_text(std::string_view op, std::string path, std::string source);
  static IpcError protocol(std::string text);

  const Value& value() const { return value_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&value_);
  }

  // The whole message, as the table of texts gives it.
  std::string to_string() const;
  // The cause shown after the message by printers that walk an error chain: the system
  // error of an Io error, nothing for the other kinds.
  std::optional<std::string> source() const;

 private:
  Value value_;
};

// Text of an errno value ("No such file or directory").
std::string system_error_text(int code);

}  // namespace kestrove_ipc::error
