#include "undo/store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "undo/save.hpp"
#include "undo/testing.hpp"

namespace kestrove::undo {
namespace {

using testing::exists;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

std::string record(const std::string& id) {
  return fmt::format(
      R"({{"id":"{}","unix":1,"agent":"claude","session":"s","cwd":"/","summary":"x","items":[]}})",
      id);
}

void add_entry(const TempDir& store, const std::string& id) {
  ::mkdir((store / id).c_str(), 0700);
  write_file(store / (id + "/entry.json"), record(id));
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(StoreDir, FromTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> undo_dir, home, want;
  };
  const Case cases[] = {
      {"undo dir unchanged", "rel//undo/", "/h", "rel//undo/"},
      {"empty undo dir is unset", "", "/h", "/h/.local/state/tessiva/kestrove/undo"},
      {"home only", std::nullopt, "/h", "/h/.local/state/tessiva/kestrove/undo"},
      {"neither", "", "", std::nullopt},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("KESTROVE_UNDO_DIR", c.undo_dir);
    env.set("HOME", c.home);
    EXPECT_EQ(store_dir(), c.want) << c.name;
  }
}

TEST(NewId, SecondsAndSixHexDigits) {
  EXPECT_EQ(new_id_at(100, 0, 0), "100-000000");
  // 1000 x 3,635,633 wraps in 32 bits; only the low 24 bits of the mix are kept.
  std::uint32_t mix = 1000u * 3'635'633u;
  EXPECT_EQ(new_id_at(1700000000, 5, 1000),
            fmt::format("1700000000-{:06x}", (5u ^ mix) & 0xFFFFFF));
  EXPECT_EQ(new_id_at(0, 0xFFFFFF, 0), "0-ffffff");
  std::string id = new_id();
  ASSERT_EQ(id.size() - id.find('-'), 7u);
}

TEST(Load, BadIdsAndMissingEntries) {
  TempDir store;
  for (const char* id : {"a/b", "a\\b", ".hidden", "..", "/etc"}) {
    auto e = load(store.path(), id);
    ASSERT_FALSE(e) << id;
    EXPECT_EQ(e.error().full(), "bad undo id") << id;
  }
  auto missing = load(store.path(), "1-000000");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "no undo entry `1-000000`: No such file or directory");
  // An empty id reads the record straight in the store folder.
  write_file(store / "entry.json", record(""));
  EXPECT_TRUE(load(store.path(), ""));
}

TEST(Listing, OnlyFoldersWithARecordNewestFirst) {
  TempDir store;
  add_entry(store, "502-000000");
  add_entry(store, "501-000001");
  ::mkdir((store / "503-000000").c_str(), 0700);  // no record
  ::mkdir((store / "504-000000").c_str(), 0700);
  ::mkdir((store / "504-000000/entry.json").c_str(), 0700);  // record is a folder
  ::mkdir((store / "505-000000").c_str(), 0700);
  write_file(store / "505-000000/entry.json", "{not json");
  EXPECT_EQ(list_ids(store.path()),
            (std::vector<std::string>{"501-000001", "502-000000", "505-000000"}));
  auto all = entries(store.path());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "502-000000");
  EXPECT_EQ(all[1].id, "501-000001");
  EXPECT_TRUE(list_ids(store / "missing").empty());
}

TEST(WriteEntry, ReplacesTheRecordAndKeepsItOnFailure) {
  TempDir store;
  Entry e{"1-000000", 1, "claude", "s", "/", "x", {}, std::nullopt, std::nullopt};
  ::mkdir((store / "1-000000").c_str(), 0700);
  ASSERT_TRUE(write_entry(store / "1-000000", e));
  e.summary = "y";
  ASSERT_TRUE(write_entry(store / "1-000000", e));
  EXPECT_EQ(load(store.path(), "1-000000")->summary, "y");
  EXPECT_FALSE(exists(store / "1-000000/entry.json.tmp"));
  e.summary = "\xff";
  EXPECT_FALSE(write_entry(store / "1-000000", e));
  EXPECT_FALSE(write_entry(store / "missing", Entry{}));
  EXPECT_EQ(load(store.path(), "1-000000")->summary, "y");
}

void set_marker_time(const TempDir& store, std::int64_t when) {
  write_file(store / ".pruned", "");
  timeval times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
  ::utimes((store / ".pruned").c_str(), times);
}

TEST(Prune, AgeLimitAndMarker) {
  TempDir store;
  std::int64_t t = now();
  std::string old = fmt::format("{}-000000", t - 604'801);
  std::string edge = fmt::format("{}-000000", t - 604'790);
  std::string fresh = fmt::format("{}-000000", t);
  for (const auto& id : {old, edge, fresh}) add_entry(store, id);
  ::mkdir((store / "1-000000").c_str(), 0700);  // no record: invisible, never pruned

  set_marker_time(store, t - 60);  // pruned a minute ago: nothing happens
  prune(store.path());
  EXPECT_TRUE(exists(store / old));

  set_marker_time(store, t + 7200);  // a marker from the future does not hold it back
  prune(store.path());
  EXPECT_FALSE(exists(store / old));
  EXPECT_TRUE(exists(store / edge));
  EXPECT_TRUE(exists(store / fresh));
  EXPECT_TRUE(exists(store / "1-000000"));
  EXPECT_TRUE(exists(store / ".pruned"));

  add_entry(store, fmt::format("{}-000001", t - 700'000));
  prune(store.path());  // the marker is fresh again
  EXPECT_TRUE(exists(store / fmt::format("{}-000001", t - 700'000)));
}

TEST(Prune, KeepsTheNewestThreeThousand) {
  TempDir store;
  std::int64_t t = now();
  // Ids without a number in front are kept while they are among the newest 3000; in byte
  // order "-…" and digits come before letters.
  add_entry(store, "-5-000000");
  for (int i = 0; i < 2999; ++i) add_entry(store, fmt::format("{}-{:06x}", t, i));
  add_entry(store, "abc");
  prune(store.path());
  EXPECT_FALSE(exists(store / "-5-000000"));
  EXPECT_TRUE(exists(store / "abc"));
  EXPECT_EQ(list_ids(store.path()).size(), 3000u);

  ::unlink((store / ".pruned").c_str());
  prune(store.path());  // exactly 3000: none goes
  EXPECT_EQ(list_ids(store.path()).size(), 3000u);
}

TEST(Prune, KeepsTheByteBudgetOldestFirstAndAlwaysTheNewest) {
  TempDir store;
  ScopedEnv env;
  std::int64_t t = now();
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(fmt::format("{}-{:06x}", t - 10 + i, i));
    add_entry(store, ids.back());
    write_file(store / (ids.back() + "/0"), std::string(1000, 'x'));
  }
  std::uint64_t one = store_size(store.path()).bytes / 4;
  EXPECT_EQ(store_size(store.path()).entries, 4u);

  env.set("KESTROVE_UNDO_MAX_BYTES", std::to_string(2 * one + one / 2));
  prune(store.path());
  EXPECT_EQ(list_ids(store.path()), (std::vector<std::string>{ids[2], ids[3]}));

  env.set("KESTROVE_UNDO_MAX_BYTES", "0");
  ::unlink((store / ".pruned").c_str());
  prune(store.path());
  EXPECT_EQ(list_ids(store.path()), (std::vector<std::string>{ids[3]}));
}

// The hourly spacing is for the age and count limits only: the budget holds after every
// capture, however soon after the last prune.
TEST(Prune, TheByteBudgetHoldsAtEveryCall) {
  TempDir store;
  ScopedEnv env;
  const std::int64_t t = now();
  env.set("KESTROVE_UNDO_MAX_BYTES", "2500");
  set_marker_time(store, t);
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(fmt::format("{}-{:06x}", t - 100 + i, i));
    add_entry(store, ids.back());
    write_file(store / (ids.back() + "/0"), std::string(i == 19 ? 4000 : 1000, 'x'));
    prune(store.path());
    EXPECT_LE(store_size(store.path()).bytes, i == 19 ? 4000u + 200u : 2500u) << i;
  }
  // The newest is kept even when it alone is over the budget.
  EXPECT_EQ(list_ids(store.path()), std::vector<std::string>{ids.back()});
}

// The cap on entries holds after every save too, and what the store holds is counted from its
// index, which a damaged or stale copy does not mislead: it is mended from the store.
TEST(Prune, TheEntryCapHoldsAtEveryCallAndTheIndexIsMended) {
  TempDir store;
  ScopedEnv env;
  const std::int64_t t = now();
  set_marker_time(store, t);  // the hourly turn is not due
  std::vector<std::string> ids;
  for (int i = 0; i < 3001; ++i) {
    ids.push_back(fmt::format("{}-{:06x}", t, i));
    add_entry(store, ids.back());
  }
  prune(store.path());
  EXPECT_EQ(list_ids(store.path()).size(), 3000u);
  EXPECT_FALSE(exists(store / ids[0]));
  add_entry(store, fmt::format("{}-{:06x}", t + 1, 0));
  prune(store.path());
  EXPECT_EQ(list_ids(store.path()).size(), 3000u);
  EXPECT_FALSE(exists(store / ids[1]));

  // A damaged index, then one that names an entry no longer there and none of those there:
  // either way the budget of ten entries' bytes keeps the newest ten.
  for (const char* index : {"damaged\n", "kestrove undo index 1\n1 5\nx 5\n"}) {
    for (int i = 0; i < 20; ++i) {
      std::string id = fmt::format("{}-{:06x}", t + 2 + (index[0] == 'd' ? 0 : 1), i);
      add_entry(store, id);
      write_file(store / (id + "/0"), std::string(1000, 'x'));
    }
    write_file(store / ".index", index);
    std::vector<std::string> before = list_ids(store.path());
    const std::size_t one = 1000 + record(before.back()).size();
    env.set("KESTROVE_UNDO_MAX_BYTES", std::to_string(10 * one + one / 2));
    prune(store.path());
    EXPECT_EQ(list_ids(store.path()), std::vector<std::string>(before.end() - 10, before.end()))
        << index;
  }
}

// The bytes this process has read and written through read and write calls so far, from
// /proc/self/io; none where the system does not keep them.
std::optional<std::pair<std::uint64_t, std::uint64_t>> io_so_far() {
  std::string text = read_file("/proc/self/io");
  auto field = [&text](const char* name) -> std::optional<std::uint64_t> {
    std::size_t at = text.find(name);
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(text.substr(at + std::strlen(name)));
  };
  auto read = field("rchar: ");
  auto written = field("wchar: ");
  if (!read || !written) return std::nullopt;
  return std::pair(*read, *written);
}

// An entry made the way a save makes one: its folder told to the store, then filled.
void save_entry(const TempDir& store, const std::string& id, std::size_t payload) {
  ASSERT_EQ(make_entry_folder(store.path(), id), 0) << id;
  write_file(store / (id + "/0"), std::string(payload, 'x'));
  write_file(store / (id + "/entry.json"), record(id));
}

// What one prune reads and writes besides the store's folders: with the store's index kept in
// part, a few kilobytes however many entries the store holds.
constexpr std::uint64_t kSaveIo = 16 * 1024;

// A store an older version left far past the cap: no reader sees past the newest 3000, no save
// reads or rewrites the whole index, and each save removes the oldest entry for the one it
// made instead of thousands inside one hook.
TEST(Prune, AStorePastTheCapIsListedToTheCapAndEachSaveStaysSmall) {
  TempDir store;
  const std::int64_t t = now();
  set_marker_time(store, t);  // the hourly turn is not due
  std::vector<std::string> ids;
  for (int i = 0; i < 4000; ++i) {
    ids.push_back(fmt::format("{}-{:06x}", t - 5000 + i, i));
    add_entry(store, ids.back());
  }
  EXPECT_EQ(list_ids(store.path()), std::vector<std::string>(ids.end() - 3000, ids.end()));
  std::vector<Entry> listed = entries(store.path());
  ASSERT_EQ(listed.size(), 3000u);
  EXPECT_EQ(listed.front().id, ids.back());
  EXPECT_EQ(listed.back().id, ids[1000]);

  prune(store.path());  // the first lists the store and writes its index
  for (int i = 0; i < 20; ++i) {
    ids.push_back(fmt::format("{}-{:06x}", t - 1, i));
    save_entry(store, ids.back(), 100);
    auto before = io_so_far();
    if (!before) GTEST_SKIP() << "no /proc/self/io here";
    prune(store.path());
    auto after = io_so_far();
    ASSERT_TRUE(after);
    EXPECT_LT(after->first - before->first, kSaveIo) << "read at save " << i;
    EXPECT_LT(after->second - before->second, kSaveIo) << "written at save " << i;
    EXPECT_EQ(list_ids(store.path()), std::vector<std::string>(ids.end() - 3000, ids.end()));
  }
  // The oldest went first, and the store did not grow.
  std::size_t on_disk = 0;
  for (const std::string& id : ids) on_disk += exists(store / id) ? 1 : 0;
  EXPECT_GT(on_disk, 3000u);
  EXPECT_LT(on_disk, 4000u);
  EXPECT_FALSE(exists(store / ids[0]));
  EXPECT_TRUE(exists(store / ids[4000 + 20 - on_disk]));
}

// The index a save reads in part keeps the budget exactly as a full count would: entries that
// sort before others (made in the same second by another process), a short run that joins the
// long one, and drops of the budget that take many entries from the front at once.
TEST(Prune, TheIndexKeptInPartAgreesWithTheStore) {
  TempDir store;
  ScopedEnv env;
  const std::int64_t t = now();
  set_marker_time(store, t);
  const std::size_t one = 1000 + record(fmt::format("{}-{:06x}", t, 0)).size();
  std::map<std::string, std::uint64_t> kept;  // what the store should hold
  auto keep_within = [&kept](std::uint64_t budget) {
    std::uint64_t held = 0;
    for (const auto& [id, size] : kept) held += size;
    for (auto it = kept.begin(); held > budget && kept.size() > 1;) {
      held -= it->second;
      it = kept.erase(it);
    }
  };
  std::uint64_t budget = 2100 * one;
  env.set("KESTROVE_UNDO_MAX_BYTES", std::to_string(budget));
  for (int i = 0; i < 2000; ++i) {
    std::string id = fmt::format("{}-{:06x}", t - 3000 + i, 0x100);
    save_entry(store, id, 1000);
    kept.emplace(id, one);
  }
  prune(store.path());
  for (int i = 0; i < 300; ++i) {
    // Mostly later than every other, every fifth one sorting before the last few.
    const std::int64_t second = t - 1000 + i - (i % 5 == 4 ? 3 : 0);
    std::string id = fmt::format("{}-{:06x}", second, i % 5 == 4 ? 0 : 0x200);
    const std::size_t payload = 1000 + static_cast<std::size_t>(i % 7) * 300;
    save_entry(store, id, payload);
    kept.emplace(id, payload + record(id).size());
    if (i == 150) budget = 1500 * one;  // the person lowered the budget
    if (i == 220) budget = 5000 * one;
    env.set("KESTROVE_UNDO_MAX_BYTES", std::to_string(budget));
    keep_within(budget);
    auto before = io_so_far();
    if (!before) GTEST_SKIP() << "no /proc/self/io here";
    prune(store.path());
    auto after = io_so_far();
    ASSERT_TRUE(after);
    std::vector<std::string> expected;
    for (const auto& [id, size] : kept) expected.push_back(id);
    ASSERT_EQ(list_ids(store.path()), expected) << "save " << i;
    if (i != 150) {  // the drop removes (and reads) far more than one save's share
      EXPECT_LT(after->first - before->first, kSaveIo) << "read at save " << i;
      EXPECT_LT(after->second - before->second, kSaveIo) << "written at save " << i;
    }
  }
  // A full count of the store (the hourly turn) finds what the index said.
  EXPECT_EQ(store_size(store.path()).entries, kept.size());
  ::unlink((store / ".pruned").c_str());
  prune(store.path());
  std::vector<std::string> expected;
  for (const auto& [id, size] : kept) expected.push_back(id);
  EXPECT_EQ(list_ids(store.path()), expected);
}

// The names a save is told of, and those in the index, are members of the store or nothing: a
// name reaching out of it is never sized or removed, however the link count happens to agree.
TEST(Prune, NamesThatLeaveTheStoreAreNeverRemoved) {
  TempDir dir;
  ScopedEnv env;
  const std::string store = dir / "undo";
  const std::int64_t t = now();
  for (int i = 0; i < 3; ++i) {
    const std::string id = fmt::format("{}-{:06x}", t - 10 + i, i);
    write_file(store + "/" + id + "/entry.json", record(id));
  }
  write_file(dir / "victim/entry.json", record("victim"));
  write_file(dir / "victim/work.txt", "the person's");
  write_file(store + "/.pruned", "");         // pruned just now: the hourly turn is not due
  prune(store);                               // the index is written
  ::mkdir((store + "/stray").c_str(), 0700);  // one folder more, as many as the names told
  write_file(store + "/.index.new", "../victim\n");
  env.set("KESTROVE_UNDO_MAX_BYTES", "0");
  prune(store);
  EXPECT_EQ(read_file(dir / "victim/work.txt"), "the person's");
  write_file(store + "/.index", "kestrove undo index 2 nonsense ../victim 5\n");
  prune(store);
  EXPECT_EQ(read_file(dir / "victim/work.txt"), "the person's");
  EXPECT_EQ(list_ids(store).size(), 1u);
}

TEST(Prune, ByteBudgetSettingAndDefault) {
  TempDir store;
  ScopedEnv env;
  constexpr std::uint64_t kMiB = 1024 * 1024;
  env.set("KESTROVE_UNDO_MAX_BYTES", "12345");
  EXPECT_EQ(byte_budget(store.path(), 0), 12345u);
  // Anything but a whole number of bytes is the default: 5 % of the free space, kept between
  // 256 MiB and 10 GiB, so a nearly full or unreadable disk never empties the store by surprise.
  for (const char* odd : {"", "-1", "1e6", "12 MB"}) {
    env.set("KESTROVE_UNDO_MAX_BYTES", std::string(odd));
    auto budget = byte_budget(store.path(), 0);
    ASSERT_TRUE(budget) << odd;
    EXPECT_GE(*budget, 256 * kMiB) << odd;
    EXPECT_LE(*budget, 10 * 1024 * kMiB) << odd;
  }
  env.set("KESTROVE_UNDO_MAX_BYTES", std::nullopt);
  EXPECT_EQ(byte_budget(store / "missing", 0), std::nullopt) << "no free space known: no limit";
}

TEST(Prune, ReadOnlyCopiesAndHalfMadeFoldersGo) {
  TempDir store;
  std::int64_t t = now();
  std::string old = fmt::format("{}-000000", t - 700'000);
  add_entry(store, old);
  write_file(store / (old + "/0/inner/file"), "x");
  ::chmod((store / (old + "/0/inner")).c_str(), 0500);
  ::chmod((store / (old + "/0")).c_str(), 0500);

  // Left without a record two hours ago: gone, unless a journal can still mend it.
  const std::string debris = fmt::format("{}-00000d", t - 7200);
  const std::string mendable = fmt::format("{}-00000e", t - 7200);
  const std::string recent = fmt::format("{}-00000f", t);
  for (const std::string& name : {debris, mendable, recent}) {
    write_file(store / (name + "/0"), "copy");
  }
  write_file(store / (mendable + "/journal"), "kestrove-recorder-journal 1\n");
  for (const std::string& name : {debris, mendable}) {
    struct timeval times[2] = {{t - 7200, 0}, {t - 7200, 0}};
    ASSERT_EQ(::utimes((store / name).c_str(), times), 0);
  }
  prune(store.path());
  EXPECT_FALSE(exists(store / old));
  EXPECT_FALSE(exists(store / debris));
  EXPECT_TRUE(exists(store / (mendable + "/0")));
  EXPECT_TRUE(exists(store / (recent + "/0")));
}

// A folder of the person's named as the store, or a folder in the store that the store did
// not make, is never pruned, however old and whatever it holds.
TEST(Prune, OnlyWhatTheStoreMadeGoes) {
  TempDir dir;
  const std::int64_t t = now();
  auto age = [&](const std::string& path) {
    struct timeval times[2] = {{t - 700'000, 0}, {t - 700'000, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  };
  const std::string backups = dir / "Backups";
  for (const char* file : {"Photos/cat.jpg", "Taxes/2025.pdf", "old-project/main.c"}) {
    write_file(backups + "/" + file, file);
  }
  for (const char* folder : {"Photos", "Taxes", "old-project"}) age(backups + "/" + folder);
  ScopedEnv env;
  env.set("KESTROVE_UNDO_DIR", backups);
  env.set("HOME", dir / "home");

  prune(backups);
  auto claimed = claim_store(backups);
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error().full(),
            "the undo store " + backups +
                " holds Photos, which is no undo entry; choose an empty folder");
  auto saved = snapshot(backups, {dir / "home/a.txt"}, "claude", "s", dir / "home", "edit", {});
  EXPECT_FALSE(saved);
  for (const char* file : {"Photos/cat.jpg", "Taxes/2025.pdf", "old-project/main.c"}) {
    EXPECT_EQ(read_file(backups + "/" + file), file);
  }
  EXPECT_FALSE(exists(backups + "/.pruned"));
  EXPECT_FALSE(exists(backups + "/" + kStoreMarkerName));

  // A store of ours that a folder was later put into: the folder stays, debris goes.
  TempDir store;
  write_file(store / "Photos/cat.jpg", "cat");
  age(store / "Photos");
  const std::string debris = fmt::format("{}-00000d", t - 7200);
  write_file(store / (debris + "/0"), "copy");
  age(store / debris);
  write_file(store / kStoreMarkerName, "kestrove undo store\n");
  prune(store.path());
  EXPECT_EQ(read_file(store / "Photos/cat.jpg"), "cat");
  EXPECT_FALSE(exists(store / debris));

  // An empty or new store is claimed and marked.
  EXPECT_TRUE(claim_store(dir / "new"));
  EXPECT_TRUE(exists(dir / "new/" + std::string(kStoreMarkerName)));
}

TEST(Store, EntryNames) {
  for (const char* good : {"1-000000", "1750000000-0a9fbc", "0-ffffff"}) {
    EXPECT_TRUE(entry_name(good)) << good;
  }
  for (const char* bad : {"", "-000000", "1-00000", "1-0000000", "1-00000G", "1-ABCDEF", "x-000000",
                          "1_000000", "Photos", ".pruned", "1-000000/x"}) {
    EXPECT_FALSE(entry_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace kestrove::undo
