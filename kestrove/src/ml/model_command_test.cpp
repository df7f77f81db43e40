// The `model` commands through the built program, under a temporary HOME and models folder,
// with a loopback HTTP server standing in for the model hub.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "kestrove_ml/hash.hpp"
#include "kestrove_ml/manifest.hpp"
#include "kestrove_ml/testing/loopback_http.hpp"
#include "undo/testing.hpp"

namespace kestrove::model {
namespace {

using kestrove_ml::testing::LoopbackHttp;
using kestrove_ml::testing::ok_reply;
using undo::testing::read_file;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;
namespace fs = std::filesystem;

// This folder holds both `model.onnx` and its tokenizer, and the model is pinned, so it can be
// imported without a digest or a licence option.
const std::string kFixtures = std::string(KESTROVE_SOURCE_DIR) + "/tests/fixtures/models";
// Both digests belong to the bytes of the fixture files and must change along with them.
const std::string kFixtureModelSha =
    "0004ea7562c6893706b645caeb7a34ebe0ff669fdfffe324497e4d504cae76ff";
const std::string kFixtureTokenizerSha =
    "87b82312db7627f2ac2ede00e1177e43d5341adefa2db9de2e9b4b35d4d97cb3";
// The head of the table in `MODEL-LICENSES.md`. Rows follow it directly, so a test can compare the
// end of the file from here on without fixing the text above.
const std::string kHead =
    "| Name | Role | Source | Revision | SHA-256 | Licence | Origin |\n"
    "|---|---|---|---|---|---|---|\n";

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" in "a" gives "aa", then looks from place 2 and stops. `from` must
// not be empty.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

// Every file under `root` with its bytes, paths relative to it.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    // Folders get an entry too, so a leftover empty folder makes two trees differ.
    out[rel] = e.is_regular_file() ? read_file(e.path().string()) : "<folder>";
  }
  return out;
}

// The first run installs from a server that answers both files. The later ones change only the
// tokenizer's reply, so they fail at that file while the model is still on offer, and the tree
// must stay as the first run left it.
TEST(ModelFetch, InstallsBothFilesAndKeepsThemWhenALaterFetchFails) {
  TempDir dir;
  const std::string model_bytes = "served model bytes";
  const std::string tokenizer_bytes = "{\"served\":\"tokenizer\"}";
  // Captured by reference in the server's handler, so assigning it later changes what is served
  // without a new server. It is assigned only between runs of the program.
  std::string tokenizer_reply = ok_reply(tokenizer_bytes).bytes;
  LoopbackHttp server([&](const std::string& head) {
    // The space at the end makes the whole target match, query included. A request that lost its
    // query would get the tokenizer's bytes and fail the digest check.
    if (head.starts_with("GET /models/model.onnx?rev=1 ")) return ok_reply(model_bytes);
    return LoopbackHttp::Reply{tokenizer_reply};
  });
  ASSERT_TRUE(server.ok());
  const std::string model_sha = kestrove_ml::hash::sha256_bytes(model_bytes);
  const std::string tokenizer_sha = kestrove_ml::hash::sha256_bytes(tokenizer_bytes);
  // The manifest is written after the server has started because the URLs need its address. The
  // digests are computed from the served bytes, so the texts above can be edited freely.
  write_file(dir / "manifest.yaml",
             "version: 1\ndefault: served\nmodels:\n"
             "  - id: served\n    source: loopback/served\n    revision: r1\n"
             "    license: MIT\n    files:\n"
             "      - role: model\n        name: model.onnx\n        url: " +
                 server.url("/models/model.onnx?rev=1") + "\n        sha256: " + model_sha +
                 "\n      - role: tokenizer\n        name: tokenizer.json\n        url: " +
                 server.url("/models/tokenizer.json") + "\n        sha256: " + tokenizer_sha +
                 "\n");
  const std::string models = dir / "models";
  ScopedEnv env;
  // The program under test runs as a process of its own and learns of the folder and the manifest
  // through the environment.
  env.set("KESTROVE_MODELS_DIR", models);
  env.set("KESTROVE_MODEL_MANIFEST", dir / "manifest.yaml");
  const std::string home = dir / "home";

  auto run = undo::testing::run_program(dir, home.c_str(), "model fetch");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "Fetched served (licence MIT, origin fetch)\n"
            "  source:    loopback/served\n"
            "  revision:  r1\n"
            "  model      " +
                models + "/served/model.onnx  sha256 " + model_sha + "\n" + "  tokenizer  " +
                models + "/served/tokenizer.json  sha256 " + tokenizer_sha + "\n");
  EXPECT_EQ(read_file(models + "/served/model.onnx"), model_bytes);
  EXPECT_EQ(read_file(models + "/served/tokenizer.json"), tokenizer_bytes);
  // One row for each file, in the order of the manifest; the model's details are repeated in both.
  EXPECT_TRUE(read_file(models + "/MODEL-LICENSES.md")
                  .ends_with(kHead + "| served | model | loopback/served | r1 | " + model_sha +
                             " | MIT | fetch |\n| served | tokenizer | loopback/served | r1 | " +
                             tokenizer_sha + " | MIT | fetch |\n"));
  const auto installed = tree(models);
  // The `served` folder, its two files and `MODEL-LICENSES.md`. The count guards the comparisons
  // below: they would mean little if the first run had installed nothing.
  ASSERT_EQ(installed.size(), 4u);

  const std::string base = server.url("");
  // The redirect points at an address that does answer with 200. Reporting 302 therefore shows
  // that the redirect was not followed; following it would have brought the model's bytes and a
  // digest error instead.
  const std::pair<std::string, std::string> failures[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", "404"},
      {"HTTP/1.1 302 Found\r\nLocation: " + server.url("/models/model.onnx?rev=1") + "\r\n\r\n",
       "302"},
  };
  for (const auto& [reply, status] : failures) {
    tokenizer_reply = reply;
    auto failed = undo::testing::run_program(dir, home.c_str(), "model fetch");
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "error: download failed: " + base +
                              "/models/tokenizer.json returned HTTP " + status + "\n");
    // `recursive_directory_iterator` also visits names that begin with a dot, so a hidden leftover
    // would be noticed.
    EXPECT_EQ(tree(models), installed) << status;  // no staging folder, nothing changed
  }
}

// What `model fetch` makes of the plain-http client's cases, as the user sees them.
TEST(ModelFetch, PlainHttpCases) {
  TempDir dir;
  const std::string body = "complete model body";
  const std::string body_sha = kestrove_ml::hash::sha256_bytes(body);
  std::string reply;
  // One server does for all cases: it sends whatever `reply` holds at that moment, byte for byte,
  // so malformed responses can be served as well.
  LoopbackHttp server([&](const std::string&) { return LoopbackHttp::Reply{reply}; });
  ASSERT_TRUE(server.ok());
  const std::string base = server.url("");
  struct Case {
    const char* name;
    std::string url;
    std::string reply;
    std::string err;           // empty: fetched
    std::string request_line;  // what the server must have been asked, when it was
  };
  // The three bad ports must be refused before any connection, hence their empty request lines.
  // The reply without a terminator ends after one header line and lacks the blank line. The one
  // closed in mid-body promises 19 bytes and sends the first 8, "complete", so success cannot be
  // judged by the status alone.
  const Case cases[] = {
      {"no path asks for /", base, ok_reply(body).bytes, "", "GET / HTTP/1.1"},
      {"query kept as written", base + "/m.onnx?download=true&p=a%2Fb", ok_reply(body).bytes, "",
       "GET /m.onnx?download=true&p=a%2Fb HTTP/1.1"},
      {"port past 65535", "http://127.0.0.1:70000/m", "",
       "error: unsupported URL `http://127.0.0.1:70000/m` (only http and https)\n", ""},
      {"empty port", "http://127.0.0.1:/m", "",
       "error: unsupported URL `http://127.0.0.1:/m` (only http and https)\n", ""},
      {"negative port", "http://127.0.0.1:-80/m", "",
       "error: unsupported URL `http://127.0.0.1:-80/m` (only http and https)\n", ""},
      {"no header terminator", base + "/m", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n",
       "error: download failed: HTTP response had no header terminator\n", "GET /m HTTP/1.1"},
      {"no status line", base + "/m", "HTTP/1.1\r\n\r\n" + body,
       "error: download failed: HTTP status line was missing\n", "GET /m HTTP/1.1"},
      {"close in mid-body", base + "/m",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body.substr(0, 8),
       "error: download failed: " + base + "/m ended after 8 of its " +
           std::to_string(body.size()) + " bytes\n",
       "GET /m HTTP/1.1"},
  };
  ScopedEnv env;
  env.set("KESTROVE_MODEL_MANIFEST", dir / "manifest.yaml");
  const std::string home = dir / "home";
  for (const Case& c : cases) {
    const std::string models = dir / "models";
    // A model installed by an earlier case would otherwise still be there and could hide a failure
    // to install in this one.
    fs::remove_all(models);
    env.set("KESTROVE_MODELS_DIR", models);
    // The URL stands in single quotes so that YAML takes it as plain text whatever characters a
    // case puts in it. The digest is that of the full body, which each case that fetches must
    // deliver.
    write_file(dir / "manifest.yaml",
               "version: 1\ndefault: m\nmodels:\n  - id: m\n    source: s\n    revision: r\n"
               "    license: MIT\n    files:\n      - role: model\n        name: m.onnx\n"
               "        url: '" +
                   c.url + "'\n        sha256: " + body_sha + "\n");
    reply = c.reply;
    // The server's list grows over all the cases, so only the difference counts for this one.
    const std::size_t asked_before = server.requests().size();
    auto run = undo::testing::run_program(dir, home.c_str(), "model fetch");
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.code, c.err.empty() ? 0 : 1) << c.name;
    if (c.err.empty()) {
      // The manifest calls the file `m.onnx`, yet it is installed as `model.onnx`: the installed
      // name does not follow the manifest's.
      EXPECT_EQ(read_file(models + "/m/model.onnx"), body) << c.name;
    }
    // Whatever happened, nothing is left half-made.
    EXPECT_FALSE(fs::exists(models + "/.m.staging")) << c.name;
    auto asked = server.requests();
    if (c.request_line.empty()) {
      EXPECT_EQ(asked.size(), asked_before) << c.name;
    } else {
      // Exactly one more request: a failed download is not tried again. This is ASSERT because
      // `back()` below needs an entry.
      ASSERT_EQ(asked.size(), asked_before + 1) << c.name;
      EXPECT_EQ(asked.back().substr(0, asked.back().find("\r\n")), c.request_line) << c.name;
      EXPECT_NE(asked.back().find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << c.name;
    }
  }
}

// One run of a table: the command words, the environment it runs in and what it must give.
// In texts "{D}" stands for the test's folder and "{M}" for the models folder.
struct CommandRun {
  // The defaults describe the common row: success, the test's own models folder and the built-in
  // manifest. For the two optional values, none removes the variable while empty text sets it to
  // nothing, and the program tells these apart.
  CommandRun(const char* name, std::string args, std::string out, std::string err, int code = 0,
             std::optional<std::string> models_dir = "{M}",
             std::optional<std::string> manifest = std::nullopt)
      : name(name),
        args(std::move(args)),
        out(std::move(out)),
        err(std::move(err)),
        code(code),
        models_dir(std::move(models_dir)),
        manifest(std::move(manifest)) {}
  const char* name;
  std::string args;
  std::string out;
  std::string err;
  int code;
  std::optional<std::string> models_dir;  // none: unset (the working folder's "models")
  std::optional<std::string> manifest;    // none: the built-in one
};

// A build given no model source refuses `model fetch` at once: no download is started (a
// stand-in curl first on the PATH records any call), and nothing is installed.
TEST(ModelFetch, DefaultBuildRefusesWithoutStartingADownload) {
  // The refusal exists only in a build without a source; any other would really try to download.
  if (kestrove_ml::manifest::built_in_source_configured())
    GTEST_SKIP() << "this build has a model source";
  TempDir dir;
  write_file(dir / "bin/curl", "#!/bin/sh\necho \"$@\" >> \"" + dir.path() + "/curl.log\"\n");
  // Without the execute bit the search along PATH would pass over this script, and the missing log
  // would prove nothing.
  fs::permissions(dir / "bin/curl", fs::perms::owner_all);
  ScopedEnv env;
  // `/` binds tighter than `+`, so this is the folder's "bin:" followed by the old PATH. The
  // script is found first and the other programs stay reachable.
  env.set("PATH", dir / "bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
  // A manifest left in the caller's environment would supply a source of its own, so the variable
  // is removed to get the built-in one.
  env.set("KESTROVE_MODEL_MANIFEST", std::nullopt);
  env.set("KESTROVE_MODELS_DIR", dir / "models");
  auto got = undo::testing::run_program(dir, (dir / "home").c_str(), "model fetch");
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.err,
            "error: this build has no model source configured, so it cannot fetch a model; "
            "install one with `kestrove model import`\n");
  EXPECT_EQ(got.out, "");
  EXPECT_FALSE(fs::exists(dir / "curl.log"));
  // The refusal comes before any preparation: not even the models folder is made.
  EXPECT_FALSE(fs::exists(dir / "models"));
}

// The rows share one models folder and build on each other: what an import installs, a later
// `model info` must list. A new row therefore has to go where the installed set is the one it
// expects.
TEST(ModelImportAndInfo, Runs) {
  TempDir dir;
  const std::string d = dir.path();
  // An unpinned model with a tokenizer beside it, and a second one without.
  write_file(dir / "own/model.onnx", "own model");
  write_file(dir / "own/tokenizer.json", "own tokenizer");
  write_file(dir / "own2/weights.onnx", "second own model");
  // The pinned sample model without its tokenizer.
  fs::create_directories(dir / "alone");
  // Only the model is copied, so the import gets past the digest and then misses the tokenizer.
  fs::copy_file(kFixtures + "/model.onnx", dir / "alone/model.onnx");
  write_file(dir / "gpl.txt", "GPL-3.0\n");
  write_file(dir / "mit.txt", "MIT License\n\nPermission is hereby granted...\n");
  // Names an allowed licence, but in a form that is not recognised; the import must fail and not
  // guess.
  write_file(dir / "spdx.txt", "SPDX-License-Identifier: MIT\n");
  fs::create_directories(dir / "empty");
  const std::string own = kestrove_ml::hash::sha256_bytes(std::string_view("own model"));
  const std::string own_tok = kestrove_ml::hash::sha256_bytes(std::string_view("own tokenizer"));
  const std::string own2 = kestrove_ml::hash::sha256_bytes(std::string_view("second own model"));
  // Digests are accepted in capitals, while the output shows them in small letters, as the
  // expected block does.
  std::string own_upper = own;
  for (char& c : own_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The right length for a SHA-256 in hex, so it is refused for its value and not for its form.
  // Used with the folder that has no tokenizer, it also shows that the digest is checked first.
  const std::string zeros(64, '0');
  // Comes from the default entry of the built-in manifest: its id, revision and licence. It
  // changes whenever that entry does.
  const std::string pinned_line =
      "Pinned model: deberta-v3-base-prompt-injection-v2 @ "
      "89b085cd330414d3e7d9dd787870f315957e1e9f (Apache-2.0)\n";
  // An unpinned file gets the fixed name "imported" and the revision "local", and its source is
  // the path it came from. The tokenizer was not named in the command; it is picked up because it
  // lies beside the model.
  const std::string imported_block =
      "{L} imported (licence MIT, origin import)\n"
      "  source:    {D}/own/model.onnx\n"
      "  revision:  local\n"
      "  model      {M}/imported/model.onnx  sha256 " +
      own + "\n" + "  tokenizer  {M}/imported/tokenizer.json  sha256 " + own_tok + "\n";
  // A pinned file takes its name, source and licence from its pin, so the source shown here is not
  // the path given to the command.
  const std::string fixture_block =
      "{L} fixture (licence Apache-2.0, origin import)\n"
      "  source:    tests/fixtures/models\n"
      "  revision:  local\n"
      "  model      {M}/fixture/model.onnx  sha256 " +
      kFixtureModelSha + "\n" + "  tokenizer  {M}/fixture/tokenizer.json  sha256 " +
      kFixtureTokenizerSha + "\n";
  // Takes the text by value, so that the same block serves for both "Imported" and "Installed".
  auto block = [](std::string text, const std::string& label) {
    replace_all(text, "{L}", label);
    return text;
  };

  // Nothing is installed until the row "pinned sample model"; the rows before it are empty
  // listings and refusals. The listing after the two imports shows exactly two blocks, so it also
  // proves that no refused import left a record. The last import reuses the name "imported" and
  // has no tokenizer, and the final listing must have lost the old tokenizer's line.
  const CommandRun runs[] = {
      {"info with nothing installed and no models variable", "model info",
       "No models installed in {D}/models.\n"
       "Set KESTROVE_MODELS_DIR to override the models directory.\n" +
           pinned_line,
       "", 0, std::nullopt},
      {"info with the variable set, even empty", "model info",
       "No models installed in .\n" + pinned_line, "", 0, ""},
      {"info with a manifest that cannot be read", "model info", "No models installed in {M}.\n",
       "warning: I/O error: No such file or directory\n", 0, "{M}", "{D}/missing.yaml"},
      {"info with a manifest that does not validate", "model info", "No models installed in {M}.\n",
       "warning: invalid model manifest: unsupported version 7\n", 0, "{M}", "{D}/v7.yaml"},
      {"fetch with a manifest that cannot be read", "model fetch", "",
       "error: I/O error: No such file or directory\n", 1, "{M}", "{D}/missing.yaml"},
      {"unpinned file without a digest", "model import '{D}/own/model.onnx'", "",
       "error: no SHA-256 pin for this file; pass --sha256 or import a pinned model\n", 1},
      {"unpinned file with its digest but no licence",
       "model import '{D}/own/model.onnx' --sha256 " + own, "",
       "error: model licence is missing or could not be identified\n", 1},
      {"licence line the recogniser cannot read",
       "model import '{D}/own/model.onnx' --sha256 " + own + " --license '{D}/spdx.txt'", "",
       "error: model licence is missing or could not be identified\n", 1},
      {"wrong digest on a pinned file", "model import '{D}/alone/model.onnx' --sha256 " + zeros, "",
       "error: SHA-256 mismatch for model.onnx: expected " + zeros + ", got " + kFixtureModelSha +
           "\n",
       1},
      {"pinned file without its tokenizer", "model import '{D}/alone/model.onnx'", "",
       "error: tokenizer file not found: {D}/alone/tokenizer.json\n", 1},
      {"tokenizer option naming nothing",
       "model import '{D}/alone' --tokenizer '{D}/alone/none.json'", "",
       "error: tokenizer file not found: {D}/alone/none.json\n", 1},
      {"folder without model.onnx", "model import '{D}/empty'", "",
       "error: ONNX model not found at {D}/empty/model.onnx\n", 1},
      {"licence file outside the allow-list, pinned model",
       "model import '" + kFixtures + "' --license '{D}/gpl.txt'", "",
       "error: model licence `GPL-3.0` is not on the Tessiva Kestrove allowlist\n", 1},
      {"pinned sample model", "model import '" + kFixtures + "'", block(fixture_block, "Imported"),
       ""},
      {"unpinned file with its digest in capitals and a licence text",
       "model import '{D}/own/model.onnx' --sha256 " + own_upper + " --license '{D}/mit.txt'",
       block(imported_block, "Imported"), ""},
      {"info lists the record", "model info",
       block(fixture_block, "Installed") + block(imported_block, "Installed"), ""},
      {"reinstall of imported without a tokenizer",
       "model import '{D}/own2/weights.onnx' --sha256 " + own2 + " --license '{D}/mit.txt'",
       "Imported imported (licence MIT, origin import)\n"
       "  source:    {D}/own2/weights.onnx\n"
       "  revision:  local\n"
       "  model      {M}/imported/model.onnx  sha256 " +
           own2 + "\n",
       ""},
      {"info shows the replaced rows", "model info",
       block(fixture_block, "Installed") +
           "Installed imported (licence MIT, origin import)\n"
           "  source:    {D}/own2/weights.onnx\n"
           "  revision:  local\n"
           "  model      {M}/imported/model.onnx  sha256 " +
           own2 + "\n",
       ""},
  };
  write_file(dir / "v7.yaml", "version: 7\ndefault: x\nmodels: []\n");
  const std::string models = d + "/models";
  const std::string home = d + "/home";
  for (const CommandRun& r : runs) {
    // Used for the command and the expected texts alike, so both name the same folders.
    auto fill = [&](std::string text) {
      replace_all(text, "{M}", models);
      replace_all(text, "{D}", d);
      return text;
    };
    // Each row sets or removes both variables itself, so a row without a models folder does not
    // inherit the one before it.
    ScopedEnv env;
    // An empty text stays empty here and still sets the variable, which gives the odd looking "No
    // models installed in ." of the second row.
    env.set("KESTROVE_MODELS_DIR",
            r.models_dir ? std::optional(fill(*r.models_dir)) : std::nullopt);
    env.set("KESTROVE_MODEL_MANIFEST",
            r.manifest ? std::optional(fill(*r.manifest)) : std::nullopt);
    // The last argument is the folder the program runs in. The first row needs it: without the
    // variable the models folder is "models" under the working folder, here {D}/models.
    auto got = undo::testing::run_program(dir, home.c_str(), fill(r.args), d);
    EXPECT_EQ(got.err, fill(r.err)) << r.name;
    EXPECT_EQ(got.out, fill(r.out)) << r.name;
    EXPECT_EQ(got.code, r.code) << r.name;
  }
  // The reinstall replaced the folder as a whole and left one row for its one file.
  EXPECT_FALSE(fs::exists(models + "/imported/tokenizer.json"));
  const std::string record = read_file(models + "/MODEL-LICENSES.md");
  // Six lines up to and including the table's head, then three rows: two files of "fixture" and
  // the one left of "imported". A stale tokenizer row would make it ten.
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 6 + 3);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(models)) names.push_back(e.path().filename());
  // A folder is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // The comparison is exact, so a staging folder or the remains of a refused import would fail it.
  EXPECT_EQ(names, (std::vector<std::string>{"MODEL-LICENSES.md", "fixture", "imported"}));
}

}  // namespace
}  // namespace kestrove::model
