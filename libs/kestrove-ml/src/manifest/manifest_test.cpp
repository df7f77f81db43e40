/*
 * Pins how a model manifest is parsed, refused and located, from the built-in document to files
 * named by KESTROVE_MODEL_MANIFEST. The parser cases start from manifest_text, alter one part of
 * it, and compare either the parsed Manifest or the single string that outcome makes of success
 * and failure. Cases that depend on the environment set it through ScopedEnv, and those that need
 * files write them into a TempDir. The last two cases leave the parser for the models folder and
 * for licences read from a file.
 */
#include "kestrove_ml/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing.hpp"

namespace kestrove_ml::manifest {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

const std::string kFixtureModelSha =
    "0004ea7562c6893706b645caeb7a34ebe0ff669fdfffe324497e4d504cae76ff";
const std::string kFixtureTokenizerSha =
    "87b82312db7627f2ac2ede00e1177e43d5341adefa2db9de2e9b4b35d4d97cb3";

// A manifest with one entry whose parts the cases replace.
std::string manifest_text(const std::string& entry_extra = "", const std::string& id = "m",
                          const std::string& files =
                              "      - role: model\n"
                              "        name: model.onnx\n"
                              "        sha256: aa\n",
                          const std::string& licence = "MIT") {
  // The id sits in single quotes, so YAML takes a backslash or an empty id literally. An
  // entry_extra must bring its own four-space indent and line end. The text has to open with the
  // ten characters `version: 1`, because the version 2 case cuts them off with substr(10).
  return "version: 1\ndefault: m\nmodels:\n  - id: '" + id +
         "'\n    source: s\n    revision: r\n    license: " + licence + "\n" + entry_extra +
         "    files:\n" + files;
}

// Flattens a parse into one string, so a table can hold accepted and refused documents side by
// side.
std::string outcome(std::string_view text) {
  auto m = Manifest::parse(text);
  return m ? "ok" : m.error().to_string();
}

TEST(Manifest, BuiltInLoads) {
  ScopedEnv env;
  env.set("KESTROVE_MODEL_MANIFEST", std::nullopt);
  auto m = Manifest::load_from_env();
  ASSERT_TRUE(m) << m.error().to_string();
  // YAML comments vanish in parsing, so only a look at the raw text can notice a change to these
  // lines.
  EXPECT_TRUE(kBuiltInManifest.starts_with(
      "# Pinned Layer 2 models. `kestrove model fetch` downloads the default\n"
      "# entry over the network; `model import` matches a local file by SHA-256.\n"));
  ASSERT_EQ(m->models.size(), 2u);
  auto def = m->default_entry();
  ASSERT_TRUE(def);
  // Compares addresses: the default entry is a pointer into the manifest's own list, not a copy,
  // so it is good only while that manifest lives.
  EXPECT_EQ(*def, &m->models[0]);
  const ModelEntry& first = m->models[0];
  EXPECT_EQ(first.id, "deberta-v3-base-prompt-injection-v2");
  EXPECT_EQ(first.source, "protectai/deberta-v3-base-prompt-injection-v2");
  EXPECT_EQ(first.revision, "89b085cd330414d3e7d9dd787870f315957e1e9f");
  EXPECT_EQ(first.license, "Apache-2.0");
  ASSERT_EQ(first.files.size(), 2u);
  EXPECT_EQ(first.files[0].role, FileRole::Model);
  EXPECT_TRUE(first.files[0].url->starts_with("https://"));
  // The host is left out of the comparison; the path repeats the revision checked above, so the
  // two must change together.
  EXPECT_TRUE(
      first.files[0].url->ends_with("/protectai/deberta-v3-base-prompt-injection-v2/resolve/"
                                    "89b085cd330414d3e7d9dd787870f315957e1e9f/onnx/model.onnx"));
  EXPECT_TRUE(first.files[1].url->ends_with("/onnx/tokenizer.json"));
  for (const ModelEntry& e : m->models) {
    for (const ModelFile& f : e.files) {
      // SHA-256 has 32 bytes, hence 64 hex digits; the pins are held in lowercase.
      EXPECT_EQ(f.sha256.size(), 64u);
      EXPECT_EQ(f.sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
  }
  const ModelEntry& fixture = m->models[1];
  EXPECT_EQ(fixture.id, "fixture");
  EXPECT_EQ(fixture.source, "tests/fixtures/models");
  EXPECT_EQ(fixture.revision, "local");
  // Without a url, fetch_with_manifest stops at such a file with NoDownloadUrl, so this entry
  // cannot be fetched.
  EXPECT_FALSE(fixture.files[0].url);
  EXPECT_FALSE(fixture.files[1].url);

  std::string upper = kFixtureModelSha;
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Lookup ignores the case of the digest.
  EXPECT_EQ(m->find_by_sha256(upper), &fixture);
  // A tokenizer's digest finds no entry, and neither does a model digest short of its first digit:
  // the whole value must match.
  EXPECT_EQ(m->find_by_sha256(kFixtureTokenizerSha), nullptr);
  EXPECT_EQ(m->find_by_sha256(kFixtureModelSha.substr(1)), nullptr);
}

TEST(Manifest, RefusedDocuments) {
  // Serves two rows. With MIT the missing model is reported, with GPL-3.0 the licence is, which
  // fixes the order: licence first, then files.
  const std::string tokenizer_only =
      "      - role: tokenizer\n        name: tokenizer.json\n        sha256: aa\n";
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // "ok" or the start of the error text
  };
  // Where a document has two faults, the row also pins which one is reported: a missing `default`
  // or a version of the wrong type wins over the empty model list.
  const Case cases[] = {
      {"minimal", manifest_text(), "ok"},
      {"url may be null",
       manifest_text("", "m",
                     "      - role: model\n        name: m\n        url: ~\n"
                     "        sha256: aa\n"),
       "ok"},
      {"version 2", "version: 2" + manifest_text().substr(10),
       "invalid model manifest: unsupported version 2"},
      {"no models", "version: 1\ndefault: m\nmodels: []\n",
       "invalid model manifest: no models listed"},
      {"only a tokenizer", manifest_text("", "m", tokenizer_only),
       "invalid model manifest: model `m` has no ONNX file"},
      {"licence outside the list", manifest_text("", "m", tokenizer_only, "GPL-3.0"),
       "model licence `GPL-3.0` is not on the Tessiva Kestrove allowlist"},
      {"unknown top-level key", manifest_text() + "extra: 1\n",
       "invalid model manifest: unknown field `extra`"},
      {"unknown entry key", manifest_text("    homepage: x\n"),
       "invalid model manifest: models[0]: unknown field `homepage`"},
      {"unknown file key",
       manifest_text("", "m",
                     "      - role: model\n        name: m\n        sha256: a\n        bytes: 1\n"),
       "invalid model manifest: models[0].files[0]: unknown field `bytes`"},
      {"other role",
       manifest_text("", "m", "      - role: weights\n        name: m\n        sha256: a\n"),
       "invalid model manifest: models[0].files[0].role: unknown variant `weights`"},
      {"missing sha256", manifest_text("", "m", "      - role: model\n        name: m\n"),
       "invalid model manifest: models[0].files[0]: missing field `sha256`"},
      {"missing default", "version: 1\nmodels: []\n",
       "invalid model manifest: missing field `default`"},
      {"empty text", "", "invalid model manifest: "},
      {"two documents", manifest_text() + "---\n" + manifest_text(), "invalid model manifest: "},
      {"version as text", "version: '1'\ndefault: m\nmodels: []\n",
       "invalid model manifest: version: invalid type"},
  };
  for (const Case& c : cases) {
    std::string got = outcome(c.text);
    // Matching only the start lets the rows for empty text and two documents leave the rest of the
    // message open.
    EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
  }
}

// An id names a folder under the models folder and a cell of the licence record.
TEST(Manifest, IdMustBeAFolderName) {
  // Both spellings are needed because the message shows the id after YAML has decoded it:
  // backslash and n inside double quotes become a real line break.
  struct Case {
    const char* yaml;  // the id as written in the document
    const char* id;
  };
  // Refusing a leading dot also keeps ids apart from the `.<id>.install` and `.<id>.staging` work
  // folders that the store makes beside the installed models.
  const Case cases[] = {{"''", ""},
                        {"'.'", "."},
                        {"'..'", ".."},
                        {"'.hidden'", ".hidden"},
                        {"'a/b'", "a/b"},
                        {"'../up'", "../up"},
                        {"'a\\b'", "a\\b"},
                        {"'a|b'", "a|b"},
                        {"\"a\\nb\"", "a\nb"},
                        {"\"a\\rb\"", "a\rb"}};
  for (const Case& c : cases) {
    std::string text = manifest_text("", "x");
    // Replaces the three characters `'x'`, quotes included, so that a row can bring double quotes
    // of its own.
    text.replace(text.find("'x'"), 3, c.yaml);
    EXPECT_EQ(outcome(text), "invalid model manifest: model id `" + std::string(c.id) +
                                 "` is not a valid folder name")
        << c.yaml;
  }
  // Dots inside a name, spaces and UTF-8 letters are fine. The default stays `m`, which names none
  // of these ids, and the text still parses.
  for (const char* id : {"model-v2", "a.b", "with space", "caf\xc3\xa9"}) {
    EXPECT_EQ(outcome(manifest_text("", id)), "ok") << id;
  }
}

TEST(Manifest, DefaultNamingNoEntryLoadsButHasNoDefault) {
  std::string text = manifest_text();
  // A dangling default is reported when it is asked for, not by parse, so such a manifest still
  // serves a fetch that names its id.
  text.replace(text.find("default: m"), 10, "default: other");
  auto m = Manifest::parse(text);
  ASSERT_TRUE(m);
  auto def = m->default_entry();
  ASSERT_FALSE(def);
  EXPECT_EQ(def.error().to_string(), "no model named `other` in the manifest");
}

TEST(Manifest, NamedByTheEnvironment) {
  TempDir dir;
  ScopedEnv env;
  // A named file that is missing is an error; there is no falling back to the built-in manifest.
  env.set("KESTROVE_MODEL_MANIFEST", (dir / "missing.yaml").string());
  auto missing = Manifest::load_from_env();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "I/O error: No such file or directory");

  write_file(dir / "m.yaml", manifest_text());
  env.set("KESTROVE_MODEL_MANIFEST", (dir / "m.yaml").string());
  auto named = Manifest::load_from_env();
  ASSERT_TRUE(named);
  // The built-in manifest has no entry `m`, so this id shows that the file was read.
  EXPECT_EQ(named->models.at(0).id, "m");

  // The byte 0xff never occurs in UTF-8. It is reported as an I/O error, not as an invalid
  // manifest.
  write_file(dir / "bad.yaml", "version: 1\ndefault: \xff\n");
  env.set("KESTROVE_MODEL_MANIFEST", (dir / "bad.yaml").string());
  auto bad = Manifest::load_from_env();
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().as<error::Io>(), nullptr);
}

TEST(Manifest, ModelsFolder) {
  ScopedEnv env;
  env.set("KESTROVE_MODELS_DIR", std::nullopt);
  EXPECT_EQ(models_dir(), std::filesystem::current_path() / "models");
  // Empty is not the same as unset: it gives an empty path, and names joined to that are relative
  // to the working directory.
  env.set("KESTROVE_MODELS_DIR", "");
  EXPECT_EQ(models_dir(), std::filesystem::path());
  env.set("KESTROVE_MODELS_DIR", "/srv/models");
  EXPECT_EQ(models_dir(), std::filesystem::path("/srv/models"));
}

TEST(Manifest, LicenceFromFile) {
  TempDir dir;
  write_file(dir / "mit", "MIT\n");
  write_file(dir / "tag", "SPDX-License-Identifier: MIT\n");
  write_file(dir / "latin1", "Licence \xe9\n");
  // The line end after the licence name is dropped.
  EXPECT_EQ(licence_from_file(dir / "mit").value(), "MIT");
  EXPECT_EQ(licence_from_file(dir / "tag").error().to_string(),
            "model licence is missing or could not be identified");
  // A file that cannot be read as text fails as I/O, apart from one whose licence is not
  // recognised.
  EXPECT_EQ(licence_from_file(dir / "latin1").error().to_string(),
            "I/O error: stream did not contain valid UTF-8");
  EXPECT_EQ(licence_from_file(dir / "none").error().to_string(),
            "I/O error: No such file or directory");
}

}  // namespace
}  // namespace kestrove_ml::manifest
