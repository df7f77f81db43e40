// Online settings, feed addresses, version order, the scratch folder and signed fetches.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "kestrove_ml/hash.hpp"
#include "kestrove_ml/testing/loopback_http.hpp"
#include "online/build_settings.hpp"
#include "online/feed.hpp"
#include "online/fetch.hpp"
#include "online/scratch.hpp"
#include "online/settings.hpp"
#include "online/testing.hpp"
#include "online/version.hpp"
#include "undo/testing.hpp"

namespace kestrove::online {
namespace {

namespace fs = std::filesystem;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;

// Turns a result into one string, so a table row can name either "ok" or the exact failure text.
std::string error_text(const tl::expected<void, ErrorChain>& r) {
  return r ? std::string("ok") : r.error().full();
}

// Pins which spellings parse_version() accepts. The fourth field of Version is true for a release
// and false when a pre-release text follows.
TEST(Version, ParsesReleaseAndPreReleaseTexts) {
  struct Row {
    const char* text;
    std::optional<Version> want;
  };
  // Leading "v" letters may repeat but must be small, outer white space is dropped, and each
  // number may carry one "+". The largest part accepted is 18446744073709551615, the top of 64
  // unsigned bits; one more gives no version.
  const Row rows[] = {
      {"0.1.0", Version{0, 1, 0, true, ""}},
      {"vv1.2.3", Version{1, 2, 3, true, ""}},
      {" \t1.2.3\n", Version{1, 2, 3, true, ""}},
      {"+1.+2.3", Version{1, 2, 3, true, ""}},
      {"1.0.0-rc.10", Version{1, 0, 0, false, "rc.10"}},
      {"1.0.0-rc-1", Version{1, 0, 0, false, "rc-1"}},
      {"18446744073709551615.0.0", Version{18446744073709551615ull, 0, 0, true, ""}},
      {"18446744073709551616.0.0", std::nullopt},  // overflow
      {"1.0", std::nullopt},                       // two parts
      {"1.2.3.4", std::nullopt},
      {"0.2.0+1", std::nullopt},  // build metadata
      {"1..3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"++1.0.0", std::nullopt},
      {"1.2. 3", std::nullopt},
      {"V1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_version(row.text), row.want) << row.text;
}

// A text that does not parse, on either side, is never newer and raises no error.
TEST(Version, NewerOnlyWhenBothParseAndTheCandidateIsGreater) {
  struct Row {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Byte order puts "rc.10" before "rc.9" because "1" sorts before "9". A release ranks above its
  // own pre-release, so "0.1.0" is newer than "0.1.0-beta" but not the reverse.
  const Row rows[] = {
      {"0.1.1", "0.1.0", true},
      {"v0.2.0", "0.1.0", true},
      {"0.1.0", "0.1.0", false},
      {"0.1.0-beta", "0.1.0", false},
      {"1.0", "0.1.0", false},
      {"0.2.0+1", "0.1.0", false},
      {"0.1.0", "0.1.0-beta", true},
      {"1.0.0-rc.10", "1.0.0-rc.9", false},  // pre-release texts compare byte by byte
      {"1.0.0-rc.9", "1.0.0-rc.10", true},
      {"1.0.0-rc.1a", "1.0.0-rc.1", true},  // the longer text that starts with the shorter
      {"2.0.0", "10.0.0", false},           // numbers compare as numbers
      {"0.1.1", "not a version", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_newer(row.candidate, row.current), row.newer)
        << row.candidate << " vs " << row.current;
  }
}

// The rows pass `local_feed` themselves, so the table gives the same result whatever the
// environment holds.
TEST(FeedUrl, AllowsOnlyHttpsToTheReleaseHostsAndLocalFilesWhileAFeedBaseIsSet) {
  // The hosts are set by the build, so addresses and expected texts are put together from them
  // rather than written out.
  const std::string host(kReleaseHosts[0]);
  std::string upper = host;
  // The cast to unsigned char matters because toupper() is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    std::string url;
    bool local_feed;
    std::string want;
  };
  // Port, path, query and fragment do not affect the host rule. In the "#@" row the host ends at
  // the "#", so what follows is only a fragment and the address passes. The upper-case rows show
  // that neither the scheme nor the host is folded to small letters first.
  const Row rows[] = {
      {"file:///srv/feed/appcast.json", true, "ok"},
      {"file:///srv/feed/appcast.json", false,
       "update feed must use https: file:///srv/feed/appcast.json"},
      {"https://" + host + "/tessiva/appcast.json", false, "ok"},
      {"https://" + std::string(kReleaseHosts[1]), false, "ok"},
      {"https://" + std::string(kReleaseHosts[2]) + "?x=1", false, "ok"},
      {"https://" + host + ":8443/appcast.json", false, "ok"},
      {"http://" + host + "/appcast.json", false,
       "update feed must use https: http://" + host + "/appcast.json"},
      {"HTTPS://" + host + "/", false, "update feed must use https: HTTPS://" + host + "/"},
      {"https://" + upper + "/x", false, "update feed host `" + upper + "` is not allowed"},
      {"https://user@" + host + "/x", false,
       "update feed address is not allowed: https://user@" + host + "/x"},
      // The host curl would connect to is the one after the user information.
      {"https://" + host + ":x@127.0.0.1:8443/appcast.json", false,
       "update feed address is not allowed: https://" + host + ":x@127.0.0.1:8443/appcast.json"},
      {"https://" + host + "%2f@127.0.0.1/", false,
       "update feed address is not allowed: https://" + host + "%2f@127.0.0.1/"},
      {"https://" + host + "\\@127.0.0.1/", false,
       "update feed address is not allowed: https://" + host + "\\@127.0.0.1/"},
      {"https://" + host + "#@127.0.0.1/", false, "ok"},
      {"https://" + host + ".example.net/x", false,
       "update feed host `" + host + ".example.net` is not allowed"},
      {"https://example.net/" + host, false, "update feed host `example.net` is not allowed"},
      {"https://", false, "update feed address is not allowed: https://"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_text(check_feed_url(row.url, row.local_feed)), row.want) << row.url;
  }

  // The variable only has to be present, even empty.
  ScopedEnv env;
  // The one-argument form asks only whether the variable exists. feed_base() differs here: it
  // treats an empty value like an absent one.
  env.set("KESTROVE_FEED_BASE", "");
  EXPECT_TRUE(check_feed_url("file:///x"));
  env.set("KESTROVE_FEED_BASE", std::nullopt);
  // std::nullopt takes the variable away, and the address accepted a moment ago is refused.
  EXPECT_FALSE(check_feed_url("file:///x"));
}

TEST(FeedBase, TakesTheVariableAsWrittenWithAFinalSlash) {
  // The rows expect the built-in base back unchanged. That needs a final "/" in it already, since
  // feed_base() would otherwise append one.
  ASSERT_TRUE(kDefaultFeedBase.starts_with("https://"));
  ASSERT_TRUE(kDefaultFeedBase.ends_with("/"));
  struct Row {
    std::optional<std::string> value;
    std::string want;
  };
  // The leading space in the fourth row stays, as the value is not trimmed. The byte 0xff cannot
  // occur in UTF-8, so that row falls back to the built-in base.
  const Row rows[] = {
      {std::nullopt, std::string(kDefaultFeedBase)},
      {"", std::string(kDefaultFeedBase)},
      {"file:///srv/feed", "file:///srv/feed/"},
      {" https://mirror.example/feed/", " https://mirror.example/feed/"},
      {"\xff", std::string(kDefaultFeedBase)},  // not text
  };
  ScopedEnv env;
  for (const Row& row : rows) {
    env.set("KESTROVE_FEED_BASE", row.value);
    EXPECT_EQ(feed_base(), row.want) << row.value.value_or("(unset)");
  }
}

// Neither case nor white space is forgiven, and the error quotes the word exactly as given.
TEST(OnOff, AcceptsTheEightWordsExactly) {
  for (const char* word : {"1", "on", "yes", "true"}) EXPECT_EQ(parse_on_off(word), true) << word;
  for (const char* word : {"0", "no", "off", "false"}) EXPECT_EQ(parse_on_off(word), false) << word;
  for (const char* word : {"On", " on", "off ", "enable", ""}) {
    auto r = parse_on_off(word);
    // The error may be read only when there is no value, so the test stops here if the word was
    // accepted.
    ASSERT_FALSE(r) << word;
    EXPECT_EQ(r.error().full(), std::string("expected `on` or `off`, got `") + word + "`");
  }
}

// Reading settings has no failure result: one bad part discards the whole document, including
// fields that were fine.
TEST(Settings, AnyFaultyFileReadsAsTheDefaults) {
  const Settings defaults;
  EXPECT_TRUE(defaults.update_check && defaults.remote_config);
  EXPECT_EQ(defaults.last_update_check_unix, 0);
  EXPECT_EQ(defaults.last_remote_config_unix, 0);
  struct Row {
    const char* text;
    Settings want;
  };
  // A missing key keeps its default and an unknown one such as "theme" is ignored, but a repeated
  // key spoils the file even when both values agree. 9223372036854775808 is one above the largest
  // signed 64-bit number. Negative times are accepted as they are.
  const Row rows[] = {
      {"", defaults},
      {"{\"update_check\": false", defaults},
      {"[]", defaults},
      {"{\"remote_config\": false}", Settings{true, false, 0, 0}},
      {"{\"remote_config\": false, \"remote_config\": false}", defaults},
      {"{\"update_check\": \"no\", \"remote_config\": false}", defaults},
      {"{\"last_update_check_unix\": 1.5}", defaults},
      {"{\"last_update_check_unix\": 9223372036854775808}", defaults},
      {"{\"last_update_check_unix\": -5, \"last_remote_config_unix\": 7, \"theme\": 1}",
       Settings{true, true, -5, 7}},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_settings(row.text), row.want) << row.text;
}

// Values that differ from the defaults are saved, so a key that was not written or not read would
// show.
TEST(Settings, SavesAllFourKeysInOrderAndReadsThemBack) {
  TempDir dir;
  EXPECT_EQ(load_settings(dir.path()), Settings{});  // no file at all
  ASSERT_TRUE(save_settings(dir.path(), Settings{false, true, 17, -3}));
  const std::string file = config_dir(dir.path()) + "/online.json";
  // The text is compared whole, which fixes the key order, the two-space indent and the absence of
  // a final line feed.
  EXPECT_EQ(undo::testing::read_file(file),
            "{\n  \"update_check\": false,\n  \"remote_config\": true,\n"
            "  \"last_update_check_unix\": 17,\n  \"last_remote_config_unix\": -3\n}");
  EXPECT_EQ(load_settings(dir.path()), (Settings{false, true, 17, -3}));
  // The folder listing shows that saving left no temporary file behind.
  EXPECT_EQ(testing::names(config_dir(dir.path())), std::vector<std::string>{"online.json"});
}

// Covers the file mode, a planted symbolic link and two concurrent writers, all on the same
// settings file.
TEST(Settings, ReplacesTheFileWholeKeepingItsModeAndFollowingNoPlantedName) {
  TempDir dir;
  const std::string folder = config_dir(dir.path());
  const std::string file = folder + "/online.json";
  ASSERT_TRUE(save_settings(dir.path(), Settings{}));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // a new file is private
  // 0644 differs from the mode of a new file, so the next save shows whether the mode is carried
  // over or reset.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // A link planted at a predictable temporary name is never written through.
  undo::testing::write_file(dir / "victim", "untouched");
  fs::create_symlink(dir / "victim", folder + "/online.tmp");
  ASSERT_TRUE(save_settings(dir.path(), Settings{false, true, 1, 2}));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // an existing file keeps its mode
  EXPECT_EQ(undo::testing::read_file(dir / "victim"), "untouched");
  // The planted link is still there as well: the save neither used nor removed it.
  EXPECT_EQ(testing::names(folder), (std::vector<std::string>{"online.json", "online.tmp"}));

  // Two writers at once: readers only ever see one whole document or the other.
  const Settings a{true, false, 111, 222}, b{false, true, 333, 444};
  // Both variables are shared between threads, hence atomic.
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!stop) {
      auto text = undo::testing::read_file(file);
      // The third text is what the earlier save left; the reader may see it until the first writer
      // replaces the file. Anything else, even an empty read, counts as mixed.
      if (text != settings_json(a) && text != settings_json(b) &&
          text != settings_json(Settings{false, true, 1, 2})) {
        ++mixed;
      }
    }
  });
  std::thread first([&] {
    for (int i = 0; i < 300; ++i) EXPECT_TRUE(save_settings(dir.path(), a));
  });
  std::thread second([&] {
    for (int i = 0; i < 300; ++i) EXPECT_TRUE(save_settings(dir.path(), b));
  });
  // The writers are joined before `stop` is set, so the reader keeps looking until the last save
  // is done. Only then is `mixed` final.
  first.join();
  second.join();
  stop = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  // After 600 more saves the listing is unchanged, so no writer left a temporary file.
  EXPECT_EQ(testing::names(folder), (std::vector<std::string>{"online.json", "online.tmp"}));
}

TEST(Scratch, IsAFreshPrivateFolderRemovedWithItsContentButNotWhatLinksPointTo) {
  TempDir dir;
  ScopedEnv env;
  // Points scratch_dir() into the test's own folder, where the result can be inspected.
  env.set("TMPDIR", dir.path());
  const std::string outside = dir / "outside.txt";
  undo::testing::write_file(outside, "keep me");
  std::string path;
  {
    // Under this mask a plain mkdir with 0700 would give 0500, without write permission for the
    // owner. The mask belongs to the whole process, so it is put back before any assertion can
    // leave the test.
    mode_t old_mask = ::umask(0277);  // a mask that would leave the folder unwritable
    auto scratch = scratch_dir("update");
    ::umask(old_mask);
    ASSERT_TRUE(scratch) << scratch.error().full();
    // Copied out because `scratch` ends with this block and the path is checked after it.
    path = scratch->path();
    // Only the part up to the process id is predictable; the rest of the name is left open.
    const std::string prefix = dir / ("kestrove-update-" + std::to_string(::getpid()) + "-");
    EXPECT_TRUE(path.starts_with(prefix)) << path;
    struct stat st {};
    // lstat() does not follow links, so a link to a folder would not pass as the folder itself.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    undo::testing::write_file(path + "/sub/doc", "x");
    fs::create_symlink(outside, path + "/link");
    // This link leads back up to the folder that holds both the scratch folder and outside.txt. A
    // removal that followed it would delete the file checked below.
    fs::create_directory_symlink(dir.path(), path + "/sub/up");
  }
  // Leaving the block destroyed `scratch`, which must have removed the folder and its content.
  EXPECT_FALSE(undo::testing::exists(path));
  EXPECT_EQ(undo::testing::read_file(outside), "keep me");
}

TEST(Scratch, FailsWhenTheFolderCannotBeMade) {
  TempDir dir;
  ScopedEnv env;
  // The parent folder does not exist, and scratch_dir() must report that rather than create it.
  env.set("TMPDIR", dir / "missing");
  auto scratch = scratch_dir("remote-config");
  ASSERT_FALSE(scratch);
  EXPECT_EQ(scratch.error().full(), "cannot create a temporary folder: No such file or directory");
}

TEST(FetchTo, CopiesLocalFilesAndDownloadsOverHttp) {
  TempDir dir;
  constexpr std::uint64_t kMax = 64;
  undo::testing::write_file(dir / "feed/doc.json", "{\"a\":1}");
  // Neither "out" nor "out/new" exists yet, so this also covers the creation of parent folders. In
  // these expressions "/" binds before "+", so the path is joined first and the prefix added
  // after.
  auto copied = fetch_to("file://" + dir / "feed/doc.json", dir / "out/new/doc", kMax);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, kestrove_ml::hash::sha256_bytes(std::string_view("{\"a\":1}")));
  EXPECT_EQ(undo::testing::read_file(dir / "out/new/doc"), "{\"a\":1}");
  // The document is 7 bytes long, so a limit of 6 is the closest one that refuses it.
  auto large = fetch_to("file://" + dir / "feed/doc.json", dir / "out/large", 6);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().full(),
            "cannot read file://" + dir / "feed/doc.json" + ": larger than 6 bytes");

  auto missing = fetch_to("file://" + dir / "feed/none", dir / "out/none", kMax);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(),
            "cannot read file://" + dir / "feed/none" + ": No such file or directory");
  ::mkfifo((dir / "feed/fifo").c_str(), 0600);
  // Opening a pipe for reading normally waits for a writer, and none exists here. A blocking open
  // would hang the test instead of failing it.
  EXPECT_FALSE(fetch_to("file://" + dir / "feed/fifo", dir / "out/fifo", kMax));  // no blocking

  using kestrove_ml::testing::LoopbackHttp;
  LoopbackHttp server([](const std::string& head) {
    // The space after the path is part of the match, so a longer path beginning with "/doc" does
    // not get this reply.
    if (head.starts_with("GET /doc ")) return kestrove_ml::testing::ok_reply("served");
    // 65 bytes is one more than kMax allows.
    if (head.starts_with("GET /huge ")) return kestrove_ml::testing::ok_reply(std::string(65, 'x'));
    return LoopbackHttp::Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
  });
  ASSERT_TRUE(server.ok());
  // fetch_to() does not run the first address through check_feed_url(), which is why a plain http
  // server on the loopback can serve this test.
  ASSERT_TRUE(fetch_to(server.url("/doc"), dir / "out/http", kMax));
  EXPECT_EQ(undo::testing::read_file(dir / "out/http"), "served");
  auto huge = fetch_to(server.url("/huge"), dir / "out/huge", kMax);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().full(),
            "download failed: " + server.url("/huge") + " is larger than 64 bytes");
  auto gone = fetch_to(server.url("/gone"), dir / "out/gone", kMax);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().full(), "download failed: " + server.url("/gone") + " returned HTTP 404");
}

// Each row publishes a document with a signature and expects either both texts back or one exact
// error.
TEST(FetchSigned, ReturnsTheDocumentOnlyWhenItsSignatureVerifies) {
  TempDir dir;
  testing::LocalFeed feed(dir / "feed");
  const std::string doc = "{\"schema\":1}";
  const std::string good = testing::TestKey().sign(doc);
  std::string changed = doc;
  // Flips the lowest bit of the "s" in "schema", making it "r". The length stays the same, so only
  // the signature can tell the two apart.
  changed[2] ^= 1;
  struct Row {
    const char* name;
    std::string published;
    std::string signature;
    std::string want;  // "" for success
  };
  const std::string kMismatch =
      "the signature does not match; the file was not published by Tessiva or was changed";
  // A signature of 127 digits, or of 128 characters with one that is no hexadecimal digit, is
  // malformed. One that reads well but belongs to other bytes is a mismatch, which has its own
  // text.
  const Row rows[] = {
      {"exact", doc, good, ""},
      {"line feed after the digits", doc, good + "\n", ""},
      {"white space around", doc, "  " + good + " \r\n", ""},
      {"127 digits", doc, good.substr(0, 127), "the signature is malformed"},
      {"a letter that is no digit", doc, good.substr(0, 127) + "g", "the signature is malformed"},
      {"a changed byte", changed, good, kMismatch},
      {"another document's signature", doc, testing::TestKey().sign("other"), kMismatch},
  };
  for (const Row& row : rows) {
    feed.publish("doc.json", row.published, row.signature);
    // A new folder for each row keeps files of the row before from being mistaken for this row's
    // downloads.
    TempDir scratch;
    auto got = fetch_signed(feed.base() + "doc.json", scratch.path());
    if (row.want.empty()) {
      ASSERT_TRUE(got) << row.name << ": " << got.error().full();
      EXPECT_EQ(got->document, row.published) << row.name;
      // The signature comes back as published, white space included, although verification ignores
      // that white space.
      EXPECT_EQ(got->signature, row.signature) << row.name;
    } else {
      ASSERT_FALSE(got) << row.name;
      EXPECT_EQ(got.error().full(), feed.base() + "doc.json: " + row.want) << row.name;
    }
    // Both downloads waited in the scratch folder under fixed names.
    EXPECT_EQ(undo::testing::read_file(scratch / "doc"), row.published) << row.name;
  }
  ::unlink(feed.path("doc.json.sig").c_str());
  TempDir scratch;
  // The document itself can still be copied, so the error must name the ".sig" address.
  auto unsigned_doc = fetch_signed(feed.base() + "doc.json", scratch.path());
  ASSERT_FALSE(unsigned_doc);
  EXPECT_EQ(unsigned_doc.error().full(),
            "cannot read " + feed.base() + "doc.json.sig: No such file or directory");

  // A document or signature past its bound is refused before it is read whole.
  feed.publish("big.json", std::string(kestrove_core::signed_::kMaxDocumentBytes + 1, ' '), good);
  auto big = fetch_signed(feed.base() + "big.json", scratch.path());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().full(), "cannot read " + feed.base() + "big.json: larger than " +
                                    std::to_string(kestrove_core::signed_::kMaxDocumentBytes) +
                                    " bytes");
  // White space around the digits is ignored, so this signature would verify if it were read. Its
  // size alone makes it fail.
  feed.publish("doc.json", doc,
               good + std::string(kestrove_core::signed_::kMaxSignatureBytes, ' '));
  EXPECT_FALSE(fetch_signed(feed.base() + "doc.json", scratch.path()));
}

// A slow server: the document and its signature each take a while. Each alone arrives within
// the bound; together they do not, and the pair is refused at the bound.
TEST(FetchSigned, TheBoundCoversTheDocumentAndItsSignatureTogether) {
  using kestrove_ml::testing::LoopbackHttp;
  const std::string doc = "{\"schema\":1}";
  const std::string sig = testing::TestKey().sign(doc);
  // With 100 ms for each reply the bound below is 150 ms: the document leaves about 50 ms, too
  // little for the signature.
  constexpr std::chrono::milliseconds kEach{100};
  LoopbackHttp server([&](const std::string& head) {
    std::this_thread::sleep_for(kEach);  // the peer is slow; nothing here waits on it
    // The signature path is tested first, since every other request gets the document.
    if (head.starts_with("GET /doc.json.sig ")) return kestrove_ml::testing::ok_reply(sig);
    return kestrove_ml::testing::ok_reply(doc);
  });
  ASSERT_TRUE(server.ok());
  TempDir scratch;
  auto slow = fetch_signed(server.url("/doc.json"), scratch.path(), 3 * kEach / 2);
  ASSERT_FALSE(slow);
  // Only the ending is compared, because time may run out inside a download or between the two.
  EXPECT_TRUE(slow.error().full().ends_with(" did not arrive in time")) << slow.error().full();
  // The same slow server with a generous bound succeeds, so the refusal above came from the bound
  // and not from the replies.
  auto patient = fetch_signed(server.url("/doc.json"), scratch.path(), std::chrono::seconds(30));
  ASSERT_TRUE(patient) << patient.error().full();
  EXPECT_EQ(patient->document, doc);
}

TEST(FetchSigned, TheTestKeyIsTheOneThisBinaryCarries) {
  // The built-in constant ends with a line feed, which the test key's text lacks. If the keys
  // differed, the fetches above that expect success would fail with a mismatch.
  EXPECT_EQ(std::string(kestrove_core::signed_::RELEASE_KEY_HEX),
            testing::TestKey().public_hex() + "\n");
}

}  // namespace
}  // namespace kestrove::online
