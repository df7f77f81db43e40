// The app's readers of what other processes hand it: the process list, the share-link answer,
// the stored setup status, and the socket client's line reading. The first byte picks the
// reader; the rest is the input.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "KestroveProtocol/AgentStop.hpp"
#include "KestroveProtocol/JsonLinesClient.hpp"
#include "KestroveProtocol/KestroveCli.hpp"
#include "KestroveProtocol/MacSetupStatus.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"

namespace kp = KestroveProtocol;

namespace {

// One owner-only listener in a private folder, made on first use.
const std::string& listenerPath(int& listener) {
  static std::string path;
  static int fd = -1;
  if (fd < 0) {
    char folder[] = "/tmp/kestrove-app-outputs-fuzz-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    path = std::string(folder) + "/s.sock";
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::chmod(path.c_str(), 0600) != 0) {
      std::abort();
    }
  }
  listener = fd;
  return path;
}

// Feeds the bytes to a connected client and ends the stream; every read must end in a
// message, an error or `closed`, never a hang.
void readLines(std::string_view data) {
  int listener = -1;
  kp::JsonLinesClient client(listenerPath(listener));
  if (!client.connect(5)) std::abort();
  int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) std::abort();
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = ::send(peer, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(peer);
  for (std::size_t i = 0; i <= data.size() + 1; ++i) {
    auto message = client.receive();
    if (!message && std::holds_alternative<kp::SocketClientError>(message.error()) &&
        std::get<kp::SocketClientError>(message.error()) == kp::SocketClientError::closed()) {
      return;
    }
  }
  __builtin_trap();  // more messages than lines
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch (bytes[0] % 4) {
    case 0:
      for (const auto& p : kp::AgentStop::parse(data, 4242)) {
        if (p.pid <= 1 || p.pid == 4242 || p.name.empty()) __builtin_trap();
      }
      break;
    case 1:
      (void)kp::ShareLink::url(data);
      break;
    case 2:
      if (auto status = kp::ProtocolJSON::decode<kp::MacSetupStatus>(data)) {
        auto again = kp::ProtocolJSON::decode<kp::MacSetupStatus>(
            kp::ProtocolJSON::encode(status->toJson()).value());
        if (!again || *again != *status) __builtin_trap();
      }
      break;
    case 3:
      readLines(data);
      break;
  }
  return 0;
}
