/*
 * Runs the model store's install, fetch and licence record against real files in a temporary
 * folder, with downloads coming from a loopback HTTP server. Most fetch tests compute pins from
 * the bytes to be served, write them into a manifest text, parse it and hand it to
 * fetch_with_manifest. The server callback decides each reply, so a test can change what is sent,
 * or what lies on disk, between two files of one fetch. Refused installs are judged by what is
 * left on disk as well as by the returned error.
 */
#include "kestrove_ml/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include <functional>
#include <string>

#include "kestrove_ml/hash.hpp"
#include "kestrove_ml/testing/loopback_http.hpp"
#include "kestrove_platform/testing/file_racer.hpp"
#include "testing.hpp"

namespace kestrove_ml::store {
namespace {

using manifest::Manifest;
using testing::LoopbackHttp;
using testing::ok_reply;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KESTROVE_SOURCE_DIR) / "tests/fixtures/models";

// Lists one level only, dot names included, so comparing the whole list also shows that no staging
// folder was left behind. A missing folder makes the iterator throw, so an empty result means the
// folder exists and holds nothing.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Iteration order is unspecified. Sorting goes by byte value, which puts "MODEL-LICENSES.md"
  // before "m".
  std::sort(out.begin(), out.end());
  return out;
}

// The committed sample files are exactly what the built-in fixture entry pins.
TEST(ModelStore, FixtureEntryPinsTheSampleFiles) {
  auto m = Manifest::parse(manifest::kBuiltInManifest);
  ASSERT_TRUE(m);
  // The fixture has to stay the second entry of the built-in manifest; at() throws if the list
  // becomes shorter.
  const manifest::ModelEntry& fixture = m->models.at(1);
  auto ok = verify_entry_files(fixture, kFixtures / "model.onnx", kFixtures / "tokenizer.json");
  EXPECT_TRUE(ok) << ok.error().to_string();
  // The tokenizer file exists in that folder, but passing none still counts as missing, and the
  // error names the path beside the model.
  auto missing = verify_entry_files(fixture, kFixtures / "model.onnx", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "tokenizer file not found: " + (kFixtures / "tokenizer.json").string());
}

TEST(ModelStore, InstallReplacesTheWholeFolder) {
  TempDir dir;
  const fs::path models = dir / "models";
  auto first = install_files(models, "m", "src", "r", "MIT", kFixtures / "model.onnx",
                             kFixtures / "tokenizer.json", ModelOrigin::Import);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(names_in(models / "m"), (std::vector<std::string>{"model.onnx", "tokenizer.json"}));
  // Files are returned with the model first and the tokenizer second, and each path is the
  // installed one, not the source.
  EXPECT_EQ(first->files.at(1).sha256, hash::sha256_file(kFixtures / "tokenizer.json").value());
  EXPECT_EQ(first->files.at(1).path, models / "m/tokenizer.json");

  // The second install brings no tokenizer, so a tokenizer.json left from the first would show
  // that the folders were merged rather than replaced.
  write_file(dir / "other.onnx", "another model");
  auto second = install_files(models, "m", "src2", "r2", "ISC", dir / "other.onnx", std::nullopt,
                              ModelOrigin::Fetch);
  ASSERT_TRUE(second);
  EXPECT_EQ(names_in(models), (std::vector<std::string>{"MODEL-LICENSES.md", "m"}));
  EXPECT_EQ(names_in(models / "m"), (std::vector<std::string>{"model.onnx"}));
  EXPECT_EQ(read_file(models / "m/model.onnx"), "another model");
  auto rows = read_licences(models);
  ASSERT_TRUE(rows);
  // Two installs under the same id leave one row: the newer one takes the place of the older.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0), *second);
  EXPECT_EQ(rows->at(0).origin, "fetch");

  // A source that is not a regular file fails and leaves the installed model alone.
  auto bad =
      install_files(models, "m", "s", "r", "MIT", dir.path(), std::nullopt, ModelOrigin::Import);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "I/O error: Is a directory");
  EXPECT_EQ(read_file(models / "m/model.onnx"), "another model");
}

// A licence record that cannot be read (damaged text) or replaced (a folder in its place)
// stops the install before the installed model's files are touched.
TEST(ModelStore, UnusableRecordLeavesTheInstalledModelWhole) {
  TempDir dir;
  const fs::path models = dir / "models";
  ASSERT_TRUE(install_files(models, "m", "src", "r", "MIT", kFixtures / "model.onnx", std::nullopt,
                            ModelOrigin::Import));
  // Kept for comparison after each refusal, since other.onnx holds different bytes.
  const std::string installed = read_file(models / "m/model.onnx");
  write_file(dir / "other.onnx", "another model");
  const fs::path record = models / "MODEL-LICENSES.md";
  // The order matters: the second damage removes the plain file that the first one wrote. The
  // inner folder keeps the record folder from being empty, so a simple remove of it would fail
  // too.
  const std::vector<std::pair<const char*, std::function<void()>>> damages = {
      {"not UTF-8", [&] { write_file(record, "# Model licences\n\xff\xfe\n"); }},
      {"a folder",
       [&] {
         fs::remove(record);
         fs::create_directories(record / "inside");
       }},
  };
  for (const auto& [name, damage] : damages) {
    damage();
    auto refused = install_files(models, "m", "s2", "r2", "ISC", dir / "other.onnx", std::nullopt,
                                 ModelOrigin::Import);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(read_file(models / "m/model.onnx"), installed) << name;
    // The same two names are expected for both damages, because the folder carries the record's
    // name.
    EXPECT_EQ(names_in(models), (std::vector<std::string>{"MODEL-LICENSES.md", "m"})) << name;
  }
}

// A manifest of one model served by `server` at /model.onnx and /tokenizer.json.
std::string served_manifest(const LoopbackHttp& server, const std::string& model_sha,
                            const std::string& tokenizer_sha) {
  // The names weights.onnx and tok.json differ on purpose from the installed model.onnx and
  // tokenizer.json: the role decides the installed name. The id becomes the folder name.
  return "version: 1\ndefault: served\nmodels:\n"
         "  - id: served\n    source: loopback\n    revision: r1\n    license: MIT\n    files:\n"
         "      - role: model\n        name: weights.onnx\n        url: " +
         server.url("/model.onnx") + "\n        sha256: " + model_sha +
         "\n"
         "      - role: tokenizer\n        name: tok.json\n        url: " +
         server.url("/tokenizer.json") + "\n        sha256: " + tokenizer_sha + "\n";
}

TEST(ModelStore, FetchVerifiesEveryFileBeforeInstalling) {
  const std::string model_bytes = "model bytes", tokenizer_bytes = "{\"tokenizer\":1}";
  // Captured by reference, so assigning to it later changes what the running server sends while
  // the pins in the manifest stay as they were.
  std::string tokenizer_served = tokenizer_bytes;
  LoopbackHttp server([&](const std::string& head) {
    return ok_reply(head.starts_with("GET /model.onnx ") ? model_bytes : tokenizer_served);
  });
  const std::string model_sha = hash::sha256_bytes(model_bytes);
  const std::string tokenizer_sha = hash::sha256_bytes(tokenizer_bytes);
  auto m = Manifest::parse(served_manifest(server, model_sha, tokenizer_sha));
  ASSERT_TRUE(m) << m.error().to_string();
  TempDir dir;
  const fs::path models = dir / "models";

  // Without an id this fetches `served`, the manifest's default and its only model.
  auto fetched = fetch_with_manifest(*m, models);
  ASSERT_TRUE(fetched) << fetched.error().to_string();
  EXPECT_EQ(names_in(models), (std::vector<std::string>{"MODEL-LICENSES.md", "served"}));
  EXPECT_EQ(read_file(models / "served/model.onnx"), model_bytes);
  EXPECT_EQ(read_file(models / "served/tokenizer.json"), tokenizer_bytes);
  const std::string record = read_file(models / "MODEL-LICENSES.md");

  // The second file no longer matches its pin: nothing installed changes, nothing is left.
  tokenizer_served = "tampered";
  auto mismatch = fetch_with_manifest(*m, models, "served");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().to_string(), "SHA-256 mismatch for tokenizer.json: expected " +
                                              tokenizer_sha + ", got " +
                                              hash::sha256_bytes(std::string_view("tampered")));
  EXPECT_EQ(names_in(models), (std::vector<std::string>{"MODEL-LICENSES.md", "served"}));
  EXPECT_EQ(read_file(models / "served/tokenizer.json"), tokenizer_bytes);
  EXPECT_EQ(read_file(models / "MODEL-LICENSES.md"), record);

  // An unknown id is refused before the target folder is made.
  auto unknown = fetch_with_manifest(*m, dir / "fresh", "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "no model named `nope` in the manifest");
  EXPECT_FALSE(fs::exists(dir / "fresh"));
}

// The model arrives intact and is overwritten only afterwards, so checking the bytes as they are
// downloaded would not notice. The expected error carries the hash of "swapped", which means the
// staged file itself is hashed after the last download.
TEST(ModelStore, AStagedFileChangedDuringTheNextDownloadIsNotInstalled) {
  const std::string model_bytes = "model bytes", tokenizer_bytes = "{\"tokenizer\":1}";
  // Declared before the server, whose callback uses `models` by reference, so the server is
  // destroyed first.
  TempDir dir;
  const fs::path models = dir / "models";
  // The tokenizer's request is the moment a same-user process swaps the staged model.
  LoopbackHttp server([&](const std::string& head) {
    if (head.starts_with("GET /model.onnx ")) return ok_reply(model_bytes);
    // This must match the store's staging folder name. With another name write_file would create a
    // folder of its own, the staged model would stay intact and the fetch would succeed.
    write_file(models / ".served.staging/model.onnx", "swapped");
    return ok_reply(tokenizer_bytes);
  });
  const std::string model_sha = hash::sha256_bytes(model_bytes);
  auto m = Manifest::parse(served_manifest(server, model_sha, hash::sha256_bytes(tokenizer_bytes)));
  ASSERT_TRUE(m) << m.error().to_string();
  auto fetched = fetch_with_manifest(*m, models);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().to_string(), "SHA-256 mismatch for model.onnx: expected " + model_sha +
                                             ", got " +
                                             hash::sha256_bytes(std::string_view("swapped")));
  EXPECT_TRUE(names_in(models).empty());
}

// Another process of the person watches the models folder and rewrites every model file it
// sees appear, be written or be read, in the staging and the work folder alike: what ends up
// installed is the pinned bytes, or nothing, with the reason.
TEST(ModelStore, ARacingWriterNeverGetsItsBytesInstalled) {
  const std::string model_bytes = "model bytes", tokenizer_bytes = "{\"tokenizer\":1}";
  TempDir dir;
  const fs::path models = dir / "models";
  fs::create_directories(models);
  LoopbackHttp server([&](const std::string& head) {
    return ok_reply(head.starts_with("GET /model.onnx ") ? model_bytes : tokenizer_bytes);
  });
  const std::string model_sha = hash::sha256_bytes(model_bytes);
  auto m = Manifest::parse(served_manifest(server, model_sha, hash::sha256_bytes(tokenizer_bytes)));
  ASSERT_TRUE(m) << m.error().to_string();
  // Only printed when the byte comparison fails; no particular count is required, because the
  // timing differs from run to run.
  std::atomic<int> rewrote{0};
  kestrove_platform::testing::FileRacer racer(
      models.string(), "model.onnx", [&](const std::string& path, std::uint32_t) {
        // Without O_CREAT and O_TRUNC only an existing file is changed, and its length stays the
        // same. Over a complete "model bytes" the 7 bytes give "swappedytes", still 11 long, so a
        // size check alone would miss it.
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        if (::pwrite(fd, "swapped", 7, 0) == 7) ++rewrote;
        ::close(fd);
      });
  ASSERT_TRUE(racer.ok());
  auto fetched = fetch_with_manifest(*m, models);
  // Either outcome is correct, depending on who wins the race; what may not happen is success with
  // other bytes.
  if (fetched) {
    EXPECT_EQ(read_file(models / "served/model.onnx"), model_bytes) << rewrote.load();
    EXPECT_EQ(fetched->files.front().sha256, model_sha);
  } else {
    const std::string said = fetched.error().to_string();
    // The change may be noticed by the hash check or by the install step, so both messages are
    // accepted.
    EXPECT_TRUE(said.starts_with("SHA-256 mismatch for model.onnx") ||
                said.find("model.onnx was changed while it was installed") != std::string::npos)
        << said;
    EXPECT_FALSE(fs::exists(models / "served"));
  }
}

TEST(ModelStore, TheManifestSizeBoundsTheDownload) {
  const std::string model_bytes = "model bytes";
  LoopbackHttp server([&](const std::string&) { return ok_reply(model_bytes); });
  // The model's hash is right, so only the size can stop this download. The tokenizer pin "00" is
  // never compared, because the fetch ends at the model.
  std::string text = served_manifest(server, hash::sha256_bytes(model_bytes), "00");
  // Inserting just before the tokenizer item puts the size inside the model's item. The limit is 5
  // while the server sends 11 bytes. The search text must match served_manifest's indentation
  // exactly, or insert throws.
  text.insert(text.find("      - role: tokenizer"), "        size: 5\n");
  auto m = Manifest::parse(text);
  ASSERT_TRUE(m) << m.error().to_string();
  TempDir dir;
  auto fetched = fetch_with_manifest(*m, dir / "models");
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().to_string(),
            "download failed: " + server.url("/model.onnx") + " is larger than 5 bytes");
  EXPECT_TRUE(names_in(dir / "models").empty());
}

TEST(ModelStore, FetchOfAnImportOnlyModel) {
  TempDir dir;
  ScopedEnv env;
  // Unset so that a value from the surrounding environment cannot choose another manifest; `env`
  // puts it back at the end.
  env.set("KESTROVE_MODEL_MANIFEST", std::nullopt);
  auto failed = fetch(dir / "models", "fixture");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "manifest has no download URL for `model.onnx`");
  EXPECT_TRUE(names_in(dir / "models").empty());
}

}  // namespace
}  // namespace kestrove_ml::store
