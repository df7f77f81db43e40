#pragma once
// `kestrove dashboard`: the local HTTP server on 127.0.0.1. One request per connection, read
// up to its headers (never a body), answered once, then closed. Share links reach the same
// port through the tunnel, so slow or idle clients must never keep the owner out: one thread
// reads every connection's head as its bytes arrive, and only complete requests go to a small
// pool of workers that build and write the answers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "dashboard/request.hpp"
#include "dashboard/routes.hpp"

namespace kestrove::dashboard {

// From accept to the end of the request's head.
inline constexpr std::chrono::seconds kHeadDeadline{5};
// The longest wait for a write of the answer to make progress; an answer that is ready is sent
// however long its request waited for a worker.
inline constexpr std::chrono::seconds kWriteTimeout{5};
// Connections waiting for their head at most (fewer when the descriptor limit is lower); when
// full, the one that has waited longest is closed to make room.
inline constexpr std::size_t kMaxWaiting = 1024;
// Workers answering complete requests, and complete requests waiting for one (more are closed
// unanswered).
inline constexpr std::size_t kWorkers = 8;
inline constexpr std::size_t kMaxQueued = 256;

// Connections that may wait for their head under a descriptor limit of `descriptors`: at most
// kMaxWaiting, and never the share the workers, the queue and the process's own files need.
std::size_t waiting_room(std::uint64_t descriptors);

// The command: revoke, else link, else json, else serve. Exit status 0 or 1 ("error: …" on
// standard error).
int run(std::uint16_t port, bool open, bool link, bool revoke, bool json);

// Binds 127.0.0.1:`port` (0: a port the system picks), prepares the token and serves until the
// process ends. Returns 0 at once when our own dashboard (this user, this program) already
// answers on the port; fails when the port is held otherwise ("port P is held by another
// program" when something else answers there) or the token cannot be prepared.
tl::expected<int, std::string> serve(const std::string& home, std::uint16_t port, bool open);

// The address the owner opens: the page on `port`, with the token in the fragment, which the
// browser keeps to itself and the page reads.
std::string owner_address(std::uint16_t port, std::string_view token);

// Answers the complete `request` read from the connection `fd`, then closes `fd`. A request
// that gets no answer (a failed build) is closed unanswered.
void answer_request(int fd, const Request& request, const Context& context);

// The answer head: status line, content type and length, the fixed security headers and
// "Connection: close", then an empty line.
std::string answer_head(std::string_view status, std::string_view content_type, std::size_t length);

// Writes the head and then the body; fails when a write makes no progress for kWriteTimeout.
tl::expected<void, std::string> respond(int fd, const Answer& answer);

// Opens `address` in the browser (`open`, or `xdg-open` on a freedesktop system) through a
// private page of `home`'s user, so the token never shows in the opener's arguments; says
// so when no browser could be opened.
void open_url(const std::string& home, const std::string& address);

}  // namespace kestrove::dashboard
