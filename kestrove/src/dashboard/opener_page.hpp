#pragma once
// Opening the dashboard without showing its token to other users: a process's arguments and
// environment can be read by anyone on the computer while it runs, so the opener is given
// only the address of a private page (0600, in a 0700 folder) that sends the browser on to
// the address with the token. The page is removed once the browser has read it, and pages
// left behind are removed by the next start.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrove::dashboard {

// How long an opening waits for the browser to read its page before removing it anyway; a
// page older than this is a leftover that any start removes.
inline constexpr std::chrono::seconds kOpenerPageLife{30};

// The folder of the pages: "<runtime_dir>/kestrove" when the user's runtime folder is an
// absolute path, else "<home>/.local/state/tessiva/kestrove/open".
std::string opener_folder(const std::string& home, std::optional<std::string_view> runtime_dir);

// The page's text: it sends the browser on to `address` at once and never to anywhere else.
std::string opener_page(std::string_view address);

// "file://" and the path, each byte outside letters, digits, "-._~/" percent-encoded.
std::string file_address(std::string_view path);

// Writes a new page for `address` into `folder` (made private first; refused when it is a
// link, another user's or open to others) and returns the page's path.
tl::expected<std::string, std::string> write_opener_page(const std::string& folder,
                                                         std::string_view address);

// Removes the pages in `folder` that are older than `age`. A missing folder has none.
void remove_old_opener_pages(const std::string& folder, std::chrono::seconds age);

// Writes a page for `address`, hands its file address to `opener` (true when it started a
// browser) and removes the page once it has been read after that, or after kOpenerPageLife.
// False when the page could not be made or the opener failed; the page is gone either way.
bool open_through_page(const std::string& folder, const std::string& address,
                       const std::function<bool(const std::string&)>& opener,
                       std::chrono::milliseconds wait = kOpenerPageLife);

}  // namespace kestrove::dashboard
