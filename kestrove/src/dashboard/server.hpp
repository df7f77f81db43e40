#pragma once
// `kestrove dashboard`: the local HTTP server on 127.0.0.1. One request per connection, read
// up to its headers (never a body), answered once, then closed. Share links reach the same
// port through the tunnel, so connections are capped and each request has a whole deadline.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "dashboard/routes.hpp"

namespace kestrove::dashboard {

// Connections served at once; a connection past the cap is closed unanswered.
inline constexpr int kMaxConnections = 64;
// From accept to the end of the answer's head.
inline constexpr std::chrono::seconds kRequestDeadline{10};
// The longest wait for one read, and for one write of the body.
inline constexpr std::chrono::seconds kReadTimeout{5};

// The command: revoke, else link, else json, else serve. Exit status 0 or 1 ("error: …" on
// standard error).
int run(std::uint16_t port, bool open, bool link, bool revoke, bool json);

// Binds 127.0.0.1:`port`, prepares the token and serves until the process ends. Returns 0 at
// once when another dashboard already answers on the port; fails when the port is held
// otherwise or the token cannot be prepared.
tl::expected<int, std::string> serve(const std::string& home, std::uint16_t port, bool open);

// Reads one request from the connection `fd`, answers it and closes `fd`. Gives up unanswered
// on a bad or slow request.
void handle(int fd, const Context& context, std::chrono::steady_clock::time_point deadline);

// The answer head: status line, content type and length, the fixed security headers and
// "Connection: close", then an empty line.
std::string answer_head(std::string_view status, std::string_view content_type, std::size_t length);

// Writes the head (by `deadline`) and then the body.
tl::expected<void, std::string> respond(int fd, const Answer& answer,
                                        std::chrono::steady_clock::time_point deadline);

// Opens `address` in the browser through `open`; its outcome is ignored.
void open_url(const std::string& address);

}  // namespace kestrove::dashboard
