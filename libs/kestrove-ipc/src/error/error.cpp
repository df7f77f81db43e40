/*
 * Builds IPC errors and turns them into the text a user or log sees. The factory functions wrap a
 * failure in one alternative of the variant held in value_, and to_string picks the wording for
 * whichever alternative is there. System error text is looked up when the error is built, so later
 * changes to errno cannot alter the message.
 */
#include "kestrove_ipc/error.hpp"

#include <cstring>

#include <fmt/format.h>

#include "kestrove_core/paths/components.hpp"

namespace kestrove_ipc::error {

namespace {

// Merges several lambdas into one visitor: it inherits from each, and the using line puts their
// call operators into one overload set. With no catch-all lambda, std::visit fails to compile if a
// variant alternative has no handler.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// strerror may reuse its buffer on a later call, so the text is copied into a string at once.
std::string system_error_text(int code) { return std::strerror(code); }

IpcError IpcError::io(std::string_view op, std::string path, int code) {
  return IpcError(Io{std::string(op), std::move(path), code, system_error_text(code)});
}

// For failures that come with their own text and no errno value, so the code is stored as 0.
IpcError IpcError::io_text(std::string_view op, std::string path, std::string source) {
  return IpcError(Io{std::string(op), std::move(path), 0, std::move(source)});
}

IpcError IpcError::protocol(std::string text) { return IpcError(Protocol{std::move(text)}); }

std::string IpcError::to_string() const {
  return std::visit(
      Overloaded{
          [](const Io& e) {
            return fmt::format("cannot {} {}: {}", e.op, kestrove_core::paths::display(e.path), e.source);
          },
          [](const Protocol& e) { return e.text; },
          [](const Timeout& e) {
            return fmt::format("approval request `{}` timed out waiting for a UI", e.id);
          },
          [](const BadPermissions& e) {
            return fmt::format("socket {} has mode 0o{:o}; Tessiva Kestrove requires 0600",
                               kestrove_core::paths::display(e.path), e.mode);
          },
          [](const PeerUid& e) {
            return fmt::format("peer uid {} does not match daemon uid {}", e.peer, e.expected);
          },
          [](const UnsupportedVersion& e) {
            return fmt::format("unsupported IPC protocol version {}; this build speaks version 1",
                               e.version);
          },
          [](const AlreadyRunning& e) {
            return fmt::format("an approval daemon is already listening on {}",
                               kestrove_core::paths::display(e.path));
          },
          [](const AlwaysAllow& e) {
            return fmt::format("always_allow could not write a user rule: {}", e.text);
          },
          [](const MissingHome&) {
            return std::string("HOME is not set; cannot locate the Tessiva Kestrove socket");
          },
      },
      value_);
}

// Gives a cause for Io errors alone, since they are the ones that wrap a lower-level failure text.
std::optional<std::string> IpcError::source() const {
  if (const Io* e = as<Io>()) return e->source;
  return std::nullopt;
}

}  // namespace kestrove_ipc::error
