/*
 * Checks the argument list that `bwrap_arguments` builds, without starting bubblewrap or touching
 * the real disk. `FakeDisk` answers the path lookups, `places_for` supplies the settings, and
 * `mounts` cuts the mount options out of the result for an exact comparison. Order is part of what
 * is compared, since a later mount of a parent would cover an earlier one below it. The first test
 * covers a full list from head to command, the second how places inside one another combine.
 */
#include "kestrove_core/sandbox/bwrap_profile.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kestrove_core::sandbox {
namespace {

// A disk of a few places; a value names where a link leads.
struct FakeDisk {
  std::map<std::string, std::pair<std::string, bool>> places;  // path -> (real, folder)
  Probe probe() const {
    // The lambda keeps a pointer to this disk, so the disk must outlive the probe; places added
    // later are seen too.
    return [this](const std::string& path) -> std::optional<Found> {
      auto it = places.find(path);
      // An unlisted path counts as absent, and `bwrap_arguments` then emits nothing for it. This
      // keeps the long built-in lists of home paths out of the expected results.
      if (it == places.end()) return std::nullopt;
      return Found{it->second.first, it->second.second};
    };
  }
  void folder(const std::string& p) { places[p] = {p, true}; }
  void file(const std::string& p) { places[p] = {p, false}; }
};

// `read_only` and `hidden_services` are left for the test to fill in.
BwrapPlaces places_for(std::vector<DeniedPath> denied = {}) {
  BwrapPlaces p;
  p.home = "/h";
  p.denied = std::move(denied);
  // The folder holding the socket is also one of the built-in read-only places, so the two
  // requests merge into one mount.
  p.socket = "/h/Library/Application Support/Tessiva/kestrove.sock";
  p.deny_file = "/t/deny";
  // Only a number to look for after `--seccomp`; no descriptor is opened.
  p.seccomp_fd = 7;
  return p;
}

// The mount part of the list: from after `--proc /proc` to the first `--unsetenv`.
std::vector<std::string> mounts(const std::vector<std::string>& args) {
  // The 2 steps over `--proc` and its operand.
  auto from = std::find(args.begin(), args.end(), "--proc") + 2;
  // The variables to unset follow the last mount directly, so the first `--unsetenv` marks the
  // end.
  auto to = std::find(args.begin(), args.end(), "--unsetenv");
  return {from, to};
}

TEST(BwrapArguments, HidesProtectsAndKeepsParentsInPlaceOuterFirst) {
  FakeDisk disk;
  for (const char* f : {"/h", "/h/.ssh", "/h/.claude", "/h/.config/tessiva/kestrove", "/h/.local/bin",
                        "/h/Library/Application Support/Tessiva", "/run/user/0", "/data/aws"}) {
    disk.folder(f);
  }
  for (const char* f : {"/h/.claude/settings.json", "/h/.netrc", "/opt/k/kestrove",
                        "/h/.config/tessiva/kestrove/dashboard-token"}) {
    disk.file(f);
  }
  disk.places["/h/.aws"] = {"/data/aws", true};  // a link: the place it leads to is hidden
  // `/h/.kube` and `/h/.docker/config.json` are not on the disk, nor is `/tmp/tmux-0` below, so
  // none of them may appear in the list.
  BwrapPlaces p = places_for({{"/h/.ssh", false}, {"/h/.aws", false}, {"/h/.kube", false},
                              {"/h/.docker/config.json", true}});
  p.read_only = {"/opt/k/kestrove"};
  p.hidden_services = {"/run/user/0", "/tmp/tmux-0"};
  const std::vector<std::string> command = {"/bin/claude", "--resume"};
  const auto args = bwrap_arguments(p, disk.probe(), command);

  const std::vector<std::string> head = {"--unshare-user", "--unshare-pid", "--disable-userns",
                                         "--cap-drop",     "ALL",           "--bind",
                                         "/",              "/",             "--dev-bind",
                                         "/dev",           "/dev",          "--proc",
                                         "/proc"};
  // Guards the iterator arithmetic below, which needs at least that many arguments.
  ASSERT_GE(args.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + head.size()), head);
  // A parent comes before its children. `/h/.config/tessiva/kestrove` is both a read-only place
  // and the parent of a hidden file; the stronger kind wins, giving one `--ro-bind`. `/run/user/0`
  // is a hidden service, so its `--tmpfs` has no `--remount-ro`, unlike the hidden folders.
  const std::vector<std::string> want = {
      "--bind", "/data", "/data",  // the link's target's parent
      "--tmpfs", "/data/aws", "--remount-ro", "/data/aws",
      "--bind", "/h", "/h",
      "--bind", "/h/.claude", "/h/.claude",
      "--ro-bind", "/h/.claude/settings.json", "/h/.claude/settings.json",
      "--bind", "/h/.config", "/h/.config",
      "--bind", "/h/.config/tessiva", "/h/.config/tessiva",
      "--ro-bind", "/h/.config/tessiva/kestrove", "/h/.config/tessiva/kestrove",
      // a secret inside a read-only folder is still hidden; its parents stay read-only
      "--ro-bind", "/t/deny", "/h/.config/tessiva/kestrove/dashboard-token",
      "--bind", "/h/.local", "/h/.local",
      "--ro-bind", "/h/.local/bin", "/h/.local/bin",
      "--ro-bind", "/t/deny", "/h/.netrc",
      "--tmpfs", "/h/.ssh", "--remount-ro", "/h/.ssh",
      "--bind", "/h/Library", "/h/Library",
      "--bind", "/h/Library/Application Support", "/h/Library/Application Support",
      "--ro-bind", "/h/Library/Application Support/Tessiva",
      "/h/Library/Application Support/Tessiva",
      "--bind", "/opt", "/opt",
      "--bind", "/opt/k", "/opt/k",
      "--ro-bind", "/opt/k/kestrove", "/opt/k/kestrove",
      "--bind", "/run", "/run",
      "--bind", "/run/user", "/run/user",
      "--tmpfs", "/run/user/0",
  };
  EXPECT_EQ(mounts(args), want);

  // Eight strings: three for `--setenv`, two for `--seccomp`, the `--` that ends the options, and
  // the two of the command, which must come last.
  EXPECT_EQ(std::vector<std::string>(args.end() - 8, args.end()),
            (std::vector<std::string>{"--setenv", "KESTROVE_SANDBOX", "bwrap", "--seccomp", "7",
                                      "--", "/bin/claude", "--resume"}));
  for (std::string_view name : hidden_variables()) {
    auto at = std::find(args.begin(), args.end(), std::string(name));
    // Has to be fatal, as the next check reads the argument before `at`.
    ASSERT_NE(at, args.end()) << name;
    EXPECT_EQ(*(at - 1), "--unsetenv") << name;
  }
}

// What lies inside a hidden place stays hidden, except the daemon's socket folder inside a
// hidden service folder, which stays reachable read-only; nothing inside a read-only place is
// made writable by keeping it in place.
TEST(BwrapArguments, NestedPlaces) {
  struct Case {
    const char* name;
    std::vector<DeniedPath> denied;
    // Hidden as services rather than folders: only below this kind does the socket's folder stay
    // reachable.
    std::vector<std::string> services;
    std::string socket;
    std::vector<std::string> want;
  } cases[] = {
      {"socket folder inside the hidden runtime folder",
       {},
       {"/r"},
       "/r/k/kestrove.sock",
       {"--tmpfs", "/r", "--ro-bind", "/r/k", "/r/k"}},
      {"socket folder inside a protected folder stays hidden",
       {{"/r", false}},
       {},
       "/r/k/kestrove.sock",
       {"--tmpfs", "/r", "--remount-ro", "/r"}},
      {"a protected folder inside another",
       {{"/r", false}, {"/r/k", false}},
       {},
       "/s/kestrove.sock",
       {"--tmpfs", "/r", "--remount-ro", "/r"}},
  };
  for (const auto& c : cases) {
    FakeDisk disk;
    // `/h` and `/s` are absent, so only `/r` and `/r/k` can produce mounts. In the first case `/r`
    // is also kept in place as the parent of `/r/k`, but hiding is stronger and wins. The root is
    // never kept in place, so no bind precedes `/r`.
    for (const char* f : {"/r", "/r/k"}) disk.folder(f);
    BwrapPlaces p = places_for(c.denied);
    p.hidden_services = c.services;
    // Replaces the default socket, whose folder is not on this disk.
    p.socket = c.socket;
    EXPECT_EQ(mounts(bwrap_arguments(p, disk.probe(), std::vector<std::string>{"x"})), c.want)
        << c.name;
  }
}

}  // namespace
}  // namespace kestrove_core::sandbox
