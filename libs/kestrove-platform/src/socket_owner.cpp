#include "kestrove_platform/socket_owner.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrove_platform {
namespace {

constexpr std::string_view kListenState = "0A";

template <typename T>
bool hex_value(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

template <typename T>
bool dec_value(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The table prints each 32-bit word of the address as it lies in memory, so the words are
// compared with the network-order words of the addresses we look for, whatever the byte order.
bool reaches_loopback(std::string_view address) {
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  if (address.size() == 8) {
    std::uint32_t word = 0;
    if (!hex_value(address, word)) return false;
    return word == loopback || word == 0;
  }
  if (address.size() != 32) return false;
  std::array<std::uint32_t, 4> words{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!hex_value(address.substr(i * 8, 8), words[i])) return false;
  }
  if (words[0] != 0 || words[1] != 0) return false;
  if (words[2] == 0 && words[3] == 0) return true;  // "::", which takes IPv4 unless v6-only
  return words[2] == htonl(0xffff) && (words[3] == loopback || words[3] == 0);
}

// The fields of one row, split at runs of spaces: "sl local remote st queues timer retr uid
// timeout inode ...".
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    std::size_t end = std::min(line.find(' '), line.size());
    out.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return out;
}

}  // namespace

std::vector<Listener> loopback_listeners_in(std::string_view table, std::uint16_t port) {
  std::vector<Listener> out;
  while (!table.empty()) {
    std::size_t end = std::min(table.find('\n'), table.size());
    std::string_view line = table.substr(0, end);
    table.remove_prefix(std::min(end + 1, table.size()));
    auto f = fields(line);
    if (f.size() < 10 || f[3] != kListenState) continue;
    std::string_view local = f[1];
    std::size_t colon = local.find(':');
    if (colon == std::string_view::npos) continue;
    std::uint16_t local_port = 0;
    if (colon + 5 != local.size() || !hex_value(local.substr(colon + 1), local_port)) continue;
    if (local_port != port || !reaches_loopback(local.substr(0, colon))) continue;
    Listener listener;
    std::uint64_t uid = 0;
    if (!dec_value(f[7], uid) || uid > static_cast<uid_t>(-1)) continue;
    if (!dec_value(f[9], listener.inode) || listener.inode == 0) continue;
    listener.uid = static_cast<uid_t>(uid);
    out.push_back(listener);
  }
  return out;
}

}  // namespace kestrove_platform
