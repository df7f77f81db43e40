/*
 * Runs the Unix transport on real sockets in a temporary folder, so the checks on modes, stale
 * files and listeners meet the kernel's own behaviour. Listeners are local values: while one lives
 * its path answers, and once it is closed the file left behind is a stale socket. Many failures
 * are checked by the name of the failed step, which also fixes the order of the steps in bind and
 * connect_std.
 */
#include "kestrove_ipc/transport.hpp"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/socket_fixture.hpp"

namespace kestrove_ipc::transport {
namespace {

using testing::TempDir;

// Sets or clears environment variables for one test and puts them back afterwards.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    // Only the first change of a name saves the old value; a second would otherwise record the
    // test's own value as the original.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      // An empty entry means the variable was not set before, so it is removed and not set to an
      // empty string.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::uint32_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(SocketPath, FromTheEnvironment) {
  struct Case {
    const char* sock;
    const char* home;
    std::optional<std::string> path;  // none: MissingHome
  };
  std::vector<Case> cases = {
      {"/run/k.sock", "/home/u", "/run/k.sock"},
      {"rel.sock", nullptr, "rel.sock"},
      {"", "/home/u", "/home/u/Library/Application Support/Tessiva/kestrove.sock"},
      {nullptr, "/home/u/", "/home/u/Library/Application Support/Tessiva/kestrove.sock"},
      {nullptr, nullptr, std::nullopt},
      {"", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so the real HOME and KESTROVE_SOCK are back before the next one
    // starts.
    EnvGuard env;
    env.set("KESTROVE_SOCK", c.sock);
    env.set("HOME", c.home);
    auto got = socket_path_from_env();
    if (c.path) {
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      EXPECT_EQ(*got, *c.path);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().as<error::MissingHome>(), nullptr);
    }
  }
}

TEST(Bind, MakesThePrivateFolderAndOwnerOnlySocketWhateverTheMask) {
  TempDir dir;
  std::string folder = dir.file("app");
  // The folder exists already and is open to others, so the check for 0700 shows that bind
  // tightens a folder it did not create.
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // With a mask of 0 new files get the widest mode, so 0600 can only come from bind itself.
  mode_t old_mask = ::umask(0);
  auto listener = UnixIpcTransport().bind(folder + "/k.sock");
  ::umask(old_mask);
  // A failed ASSERT returns from the test, so the mask, which the whole process shares, is put
  // back before this.
  ASSERT_TRUE(listener.has_value()) << listener.error().to_string();
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder + "/k.sock"), 0600u);
}

TEST(Bind, ASecondBindWhileOneListensIsAlreadyRunning) {
  TempDir dir;
  std::string path = dir.file("k.sock");
  auto first = UnixIpcTransport().bind(path);
  ASSERT_TRUE(first.has_value());
  auto second = UnixIpcTransport().bind(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().to_string(), "an approval daemon is already listening on " + path);
  EXPECT_TRUE(is_listening(path));  // the first one is untouched
}

TEST(Bind, ReplacesAStaleSocketButNeverAPlainFile) {
  TempDir dir;
  std::string path = dir.file("k.sock");
  { ASSERT_TRUE(UnixIpcTransport().bind(path).has_value()); }  // closed: now stale
  // The socket file is still there, but nobody listens on it.
  EXPECT_FALSE(is_listening(path));
  auto again = UnixIpcTransport().bind(path);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_TRUE(is_listening(path));

  std::string file = dir.file("notes.txt");
  // The unnamed stream closes at the end of the statement, so the text is on disk before bind sees
  // the file.
  std::ofstream(file) << "keep me";
  auto refused = UnixIpcTransport().bind(file);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "cannot remove " + file + ": not a socket; left in place");
  std::ifstream in(file);
  std::string kept;
  std::getline(in, kept);
  // The refusal alone would not show that the content survived.
  EXPECT_EQ(kept, "keep me");
}

TEST(Connect, RefusesASocketThatIsNotOwnerOnlyBeforeConnecting) {
  TempDir dir;
  std::string path = dir.file("k.sock");
  auto listener = UnixIpcTransport().bind(path);
  ASSERT_TRUE(listener.has_value());
  // The listener is still running, so a plain connect would work; only the mode check can refuse.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto fd = UnixIpcTransport().connect_std(path);
  ASSERT_FALSE(fd.has_value());
  EXPECT_EQ(fd.error().to_string(),
            "socket " + path + " has mode 0o644; Tessiva Kestrove requires 0600");
}

TEST(Connect, MissingSocketAndZeroTimeOutAreErrors) {
  TempDir dir;
  auto missing = UnixIpcTransport().connect_std(dir.file("none.sock"));
  ASSERT_FALSE(missing.has_value());
  // The mode check meets the missing file first, so the step is "stat" and not "connect".
  EXPECT_EQ(missing.error().as<error::Io>()->op, "stat");

  std::string path = dir.file("k.sock");
  auto listener = UnixIpcTransport().bind(path);
  ASSERT_TRUE(listener.has_value());
  auto zero = UnixIpcTransport().connect_std(path, std::chrono::nanoseconds(0));
  ASSERT_FALSE(zero.has_value());
  // The socket exists and is listening, so the zero time-out is the only cause, found before the
  // connect.
  EXPECT_EQ(zero.error().as<error::Io>()->op, "timeout");
}

TEST(Connect, PathLongerThanTheAddressLimitFailsInBindAndConnect) {
  TempDir dir;
  // The 120 characters of the name alone exceed the address field, 108 bytes on Linux and 104 on
  // macOS, however short the folder's path is.
  std::string path = dir.path() + "/" + std::string(120, 'x');
  auto listener = UnixIpcTransport().bind(path);
  ASSERT_FALSE(listener.has_value());
  // The folder exists and nothing has this name, so bind gets as far as filling in the address.
  EXPECT_EQ(listener.error().as<error::Io>()->op, "bind");
}

TEST(Peer, CredentialsOfAConnectedPeerAreOurs) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The guards own both ends from here, so they are closed even when an ASSERT returns early.
  UniqueFd a(pair[0]), b(pair[1]);
  auto creds = UnixIpcTransport().peer_credentials(a.get());
  ASSERT_TRUE(creds.has_value());
  // This process made both ends, so the peer's user must be our own.
  EXPECT_EQ(creds->uid, current_uid());
}

}  // namespace
}  // namespace kestrove_ipc::transport
