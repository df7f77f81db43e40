// The private page the browser is opened through: where it goes, what it holds, who may read
// it and when it goes away.
#include "dashboard/opener_page.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>

#include "undo/testing.hpp"

namespace kestrove::dashboard {
namespace {

namespace fs = std::filesystem;
using undo::testing::read_file;
using undo::testing::TempDir;
using undo::testing::write_file;

unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(DashboardOpenerPage, FolderIsTheRuntimeFolderOnlyWhenItIsPrivatelyOurs) {
  TempDir dir;
  const std::string home = dir / "home";
  const std::string state = home + "/.local/state/tessiva/kestrove/open";
  const std::string own = dir / "own", wide = dir / "wide", link = dir / "link";
  fs::create_directories(own);
  fs::permissions(own, fs::perms::owner_all);
  fs::create_directories(wide);
  fs::permissions(wide, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::create_directory_symlink(own, link);
  struct Case {
    const char* name;
    std::optional<std::string> runtime;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"private runtime folder", own, own + "/kestrove"},
      {"unset", std::nullopt, state},
      {"relative", std::string("run/user"), state},
      {"empty", std::string(), state},
      {"open to others", wide, state},
      {"a link", link, state},
      {"missing", std::string(dir / "missing"), state},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> runtime;
    if (c.runtime) runtime = *c.runtime;
    EXPECT_EQ(opener_folder(home, runtime), c.want) << c.name;
  }
}

TEST(DashboardOpenerPage, PageAndFileAddress) {
  const std::string page = opener_page("http://127.0.0.1:8791/#t=abc");
  EXPECT_NE(
      page.find("<meta http-equiv=\"refresh\" content=\"0;url=http://127.0.0.1:8791/#t=abc\">"),
      std::string::npos)
      << page;
  EXPECT_NE(page.find("<meta name=\"referrer\" content=\"no-referrer\">"), std::string::npos);
  // An address can never end the attribute it sits in.
  const std::string odd = opener_page("x\"><script>&");
  EXPECT_EQ(odd.find("<script>"), std::string::npos) << odd;
  EXPECT_NE(odd.find("x&quot;&gt;&lt;script&gt;&amp;"), std::string::npos) << odd;

  EXPECT_EQ(file_address("/run/user/1000/kestrove/dashboard-0a.html"),
            "file:///run/user/1000/kestrove/dashboard-0a.html");
  EXPECT_EQ(file_address("/home/a b/#x%?\xc3\xa9"), "file:///home/a%20b/%23x%25%3F%C3%A9");
}

TEST(DashboardOpenerPage, PagesArePrivateAndGoOnceReadOrWhenLeftBehind) {
  TempDir dir;
  const std::string folder = dir / "run/kestrove";
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  const mode_t old = ::umask(0277);
  auto page = write_opener_page(folder, "http://127.0.0.1:1/#t=secret");
  ::umask(old);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(*page), 0600u);
  EXPECT_EQ(read_file(*page), opener_page("http://127.0.0.1:1/#t=secret"));
  auto second = write_opener_page(folder, "x");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *page);  // every opening has a page of its own

  // Only pages older than the given age are leftovers; other files are never touched.
  write_file(folder + "/notes.txt", "mine");
  fs::last_write_time(*page, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  fs::last_write_time(folder + "/notes.txt",
                      fs::file_time_type::clock::now() - std::chrono::minutes(5));
  remove_old_opener_pages(folder, std::chrono::seconds(60));
  EXPECT_FALSE(fs::exists(*page));
  EXPECT_TRUE(fs::exists(*second));
  EXPECT_TRUE(fs::exists(folder + "/notes.txt"));
  remove_old_opener_pages(dir / "missing", std::chrono::seconds(0));

  // A folder that is a link, or open to others, gets no page.
  fs::create_directory_symlink(dir / "run", dir / "linked");
  EXPECT_FALSE(write_opener_page(dir / "linked", "x"));
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read);
  EXPECT_FALSE(write_opener_page(folder, "x"));
}

TEST(DashboardOpenerPage, OpeningRemovesThePageOnceReadAfterTheOpenerEnded) {
  TempDir dir;
  const std::string folder = dir / "pages";
  std::promise<std::string> handed_to_opener;
  // An opener that reads the page itself, as some do to learn its type, before any browser.
  auto opener = [&](const std::string& address) {
    (void)read_file(address.substr(7));
    handed_to_opener.set_value(address);
    return true;
  };
  auto opened = std::async(std::launch::async, [&] {
    return open_through_page(folder, "http://127.0.0.1:1/#t=secret", opener,
                             std::chrono::seconds(60));
  });
  const std::string handed = handed_to_opener.get_future().get();
  // The browser reads the page until it is gone.
  while (opened.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    (void)read_file(handed.substr(7));
  EXPECT_TRUE(opened.get());
  EXPECT_EQ(handed.find("secret"), std::string::npos);
  EXPECT_FALSE(fs::exists(handed.substr(7)));

  // A failed opener: no browser will come, so the page goes at once.
  std::string failed;
  EXPECT_FALSE(open_through_page(
      folder, "http://127.0.0.1:1/#t=secret",
      [&](const std::string& address) {
        failed = address;
        return false;
      },
      std::chrono::seconds(60)));
  EXPECT_FALSE(fs::exists(failed.substr(7)));
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace kestrove::dashboard
