// The runner with a fake `kestrove` (a shell script of ours): where the program is found, what
// the child sees, what comes back, the installer, and the lenient readers of its JSON.

#include "KestroveProtocol/KestroveCli.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "KestroveProtocol/KestrovePaths.hpp"
#include "LenientNumbers.hpp"
#include "TestSupport.hpp"

namespace KestroveProtocol {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// The first argument picks the behaviour. The default branch echoes $0 as well as the arguments,
// which lets a test see which copy ran, and `env` is sorted so its output can be compared as one
// string. The byte \351 is not valid UTF-8 on its own.
constexpr const char* kFake = R"(#!/bin/sh
case "$1" in
  env) env | sort ;;
  pwd) pwd ;;
  big) head -c 5000000 /dev/zero | tr '\0' x; printf 'half of the errors\n' >&2
       head -c 100000 /dev/zero | tr '\0' e >&2 ;;
  fail) printf '  it failed \n\n' >&2; exit 1 ;;
  both) printf ' out \n'; printf '\n err\t\n' >&2 ;;
  spaces) printf 'answer\n'; printf ' \n\t\n' >&2 ;;
  latin1) printf 'caf\351\n'; printf 'fine\n' >&2 ;;
  killed) kill -TERM $$ ;;
  *) echo "fake $0 $*" ;;
esac
)";

// Builds a host that does not depend on the variables of the machine running the tests. PATH is
// filled in only when a case leaves it out, so the fake script can still find tools such as sort
// and head; /acct stands for the account's home.
Host hostWith(Env::Variables vars, std::optional<std::string> executable = {}) {
  if (!vars.count("PATH")) vars["PATH"] = "/usr/bin:/bin";
  Host host;
  host.env = Env::fixed(std::move(vars), "/acct");
  host.executable = std::move(executable);
  return host;
}

// Goes through the lookup, the child's environment, the outcomes, the failed starts and the
// installer in one temporary folder. Later sections reuse the files laid out at the top, so
// changing one of them can affect several checks.
TEST(KestroveCliTest, RunnerTable) {
  TempDir dir;
  const std::string fake = dir / "bin/kestrove";
  writeFile(fake, kFake, 0755);
  // The app's program outside a bundle, and inside one.
  const std::string plainExe = dir / "plain/TessivaKestrove";
  writeFile(plainExe, "", 0755);
  writeFile(dir / "plain/kestrove", kFake, 0755);
  const std::string bundleExe = dir / "apps/Tessiva Kestrove.app/TessivaKestrove";
  writeFile(bundleExe, "", 0755);
  writeFile(dir / "apps/Tessiva Kestrove.app/Contents/MacOS/kestrove", kFake, 0755);
  // Here the bundle folder has no program inside, so only the last candidate, the folder that
  // holds the bundle, can match.
  const std::string besideExe = dir / "beside/Tessiva Kestrove.app/TessivaKestrove";
  writeFile(besideExe, "", 0755);
  writeFile(dir / "beside/kestrove", kFake, 0755);
  // The same script with mode 0644, so the missing execute bit is the only reason to refuse it.
  writeFile(dir / "not-exec/kestrove", kFake, 0644);
  writeFile(dir / "path-b/kestrove", kFake, 0755);
  fs::create_directories(dir / "path-a/kestrove");  // a folder is not the program

  // Each case gives the variables, the app's own path if it has one, and the program that must be
  // found, or none.
  struct Lookup {
    const char* name;
    Env::Variables vars;
    std::optional<std::string> executable;
    std::optional<std::string> expected;
  } lookups[] = {
      {"not a bundle: KESTROVE_BIN wins over the copy beside the app",
       {{"KESTROVE_BIN", fake}},
       plainExe,
       fake},
      {"a real bundle: its own copy wins over KESTROVE_BIN",
       {{"KESTROVE_BIN", fake}},
       bundleExe,
       dir / "apps/Tessiva Kestrove.app/Contents/MacOS/kestrove"},
      {"the folder holding the bundle", {}, besideExe, dir / "beside/kestrove"},
      {"KESTROVE_BIN not executable: the app's copy",
       {{"KESTROVE_BIN", dir / "not-exec/kestrove"}},
       plainExe,
       dir / "plain/kestrove"},
      {"empty KESTROVE_BIN counts as unset",
       {{"KESTROVE_BIN", ""}},
       plainExe,
       dir / "plain/kestrove"},
      {"search path without empty entries, folders skipped",
       {{"PATH", "::" + dir / "path-a" + "::" + dir / "path-b" + ":"}},
       std::nullopt,
       dir / "path-b/kestrove"},
      {"nothing anywhere", {{"PATH", dir / "path-a"}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : lookups) {
    EXPECT_EQ(KestrovePaths::agentKestroveBinary(hostWith(c.vars, c.executable)), c.expected)
        << c.name;
  }
  // With no PATH set at all, the default search path applies, in exactly this order.
  EXPECT_EQ(KestrovePaths::searchFolders(Env::fixed({}, "/acct")),
            (std::vector<std::string>{"/usr/local/bin", "/opt/homebrew/bin", "/usr/bin", "/bin"}));
  // The order matters, since the first executable candidate wins: beside the app, then the two
  // Contents folders, then the folder holding the bundle.
  EXPECT_EQ(KestrovePaths::bundledBinaryCandidates(hostWith({}, "/a/B.app/exe")),
            (std::vector<std::string>{"/a/B.app/kestrove", "/a/B.app/Contents/MacOS/kestrove",
                                      "/a/B.app/Contents/Resources/kestrove", "/a/kestrove"}));
  // Without a known app path there is nothing to search beside, so the list is empty.
  EXPECT_TRUE(KestrovePaths::bundledBinaryCandidates(hostWith({})).empty());
  EXPECT_EQ(KestroveCli::run(hostWith({{"PATH", dir / "path-a"}}), {"x"}).error().description(),
            "Part of Tessiva Kestrove is missing. Please reinstall it from the download.");
  // process has no error to give, so a missing program shows as an empty optional where run gives
  // binaryMissing.
  EXPECT_FALSE(KestroveCli::process(hostWith({{"PATH", dir / "path-a"}}), {"x"}));

  // The child's environment: the app's own, with HOME, the socket and the state folder set.
  // An empty HOME gives the account's home, while the socket path keeps the empty HOME (as
  // the app's own client does), so the child still meets the app's socket.
  Host host = hostWith({{"KESTROVE_BIN", fake},
                        {"HOME", ""},
                        {"KESTROVE_STATE_DIR", "/state"},
                        {"KESTROVE_SOCK", ""},
                        {"EXTRA", "kept as is"}});
  auto env = KestroveCli::run(host, {"env"});
  ASSERT_TRUE(env) << env.error().description();
  // The whole output is compared, so a variable that is lost, added or changed fails the test.
  // HOME is the account's folder, while the socket path begins at /Library because it was built
  // from the empty HOME.
  EXPECT_EQ(env->stdoutText,
            "EXTRA=kept as is\nHOME=/acct\nKESTROVE_BIN=" + fake +
                "\nKESTROVE_SOCK=/Library/Application Support/Tessiva/kestrove.sock\n"
                "KESTROVE_STATE_DIR=/state\nPATH=/usr/bin:/bin\nPWD=" +
                fs::current_path().string() + "\n");
  auto child = KestroveCli::process(host, {"dashboard", "--link"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->executable, fake);
  EXPECT_EQ(child->arguments, (std::vector<std::string>{"dashboard", "--link"}));
  EXPECT_EQ(child->environment.at("HOME"), "/acct");
  // The program path is absolute, so changing the working folder does not affect which program
  // starts.
  EXPECT_EQ(KestroveCli::run(host, {"pwd"}, dir / "plain")->stdoutText, dir / "plain" + "\n");

  // What comes back, and `combined` as a person sees it.
  struct Outcome {
    const char* name;
    std::vector<std::string> args;
    // A child ended by a signal is reported as 128 plus the signal number, as shells do: SIGTERM
    // is 15, so 143.
    int exitCode;
    std::string combined;
  } outcomes[] = {
      {"only standard error, exit 1", {"fail"}, 1, "it failed"},
      {"both streams trimmed and joined", {"both"}, 0, "out\nerr"},
      {"white space on standard error is nothing", {"spaces"}, 0, "answer"},
      {"output that is not UTF-8 is empty", {"latin1"}, 0, "fine"},
      {"a child killed by a signal", {"killed"}, 128 + SIGTERM, ""},
      {"arguments pass unchanged", {"a b", "-c"}, 0, "fake " + fake + " a b -c"},
  };
  for (const auto& c : outcomes) {
    auto r = KestroveCli::run(host, c.args);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->exitCode, c.exitCode) << c.name;
    // Ties ok() to the exit code alone: text on standard error with exit 0 still counts as
    // success.
    EXPECT_EQ(r->ok(), c.exitCode == 0) << c.name;
    EXPECT_EQ(r->combined(), c.combined) << c.name;
  }

  // Runs that never start.
  auto notExec = KestroveCli::runBinary(host, dir / "not-exec/kestrove", {});
  ASSERT_FALSE(notExec);
  EXPECT_EQ(notExec.error().description(), "Could not run Tessiva Kestrove. Permission denied");
  // A missing working folder is a failed start, not a child that ran and returned an error code.
  auto badFolder = KestroveCli::run(host, {"pwd"}, dir / "missing");
  ASSERT_FALSE(badFolder);
  EXPECT_EQ(badFolder.error(), CliError::spawnFailed("No such file or directory"));

  // The installer: a temporary sibling renamed over the old copy, mode 0755.
  Host installing = hostWith({{"KESTROVE_BIN", fake}, {"KESTROVE_CLI_DIR", dir / "cli/bin"}});
  EXPECT_EQ(CommandLineInstaller::destinationDirectory(installing.env), dir / "cli/bin");
  EXPECT_EQ(CommandLineInstaller::destinationDirectory(Env::fixed({{"KESTROVE_CLI_DIR", ""}}, "")),
            "/usr/local/bin");
  // The first round must create the folder; the second must replace a file that has other contents
  // and mode 0700. Both must end with the same result.
  for (const char* round : {"into a new folder", "over an older copy"}) {
    if (std::string(round) == "over an older copy")
      writeFile(dir / "cli/bin/kestrove", "old", 0700);
    auto installed = CommandLineInstaller::install(installing);
    ASSERT_TRUE(installed) << round << ": " << installed.error().description();
    EXPECT_EQ(*installed, dir / "cli/bin/kestrove") << round;
    struct stat st {};
    ASSERT_EQ(::stat(installed->c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits as well as the permissions, so any extra bit would
    // fail the check.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << round;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "cli/bin"), fs::directory_iterator()), 1)
        << round << ": no temporary file is left";
    // Running the installed file proves the copy is complete and executable; the echoed $0 shows
    // that this copy ran and not the source.
    EXPECT_EQ(KestroveCli::runBinary(installing, *installed, {"x"})->stdoutText,
              "fake " + *installed + " x\n");
  }
  // A plain file where a parent folder is needed makes creating the destination fail, whatever
  // rights the test runs with.
  writeFile(dir / "cli/file", "");
  auto blocked = CommandLineInstaller::install(
      hostWith({{"KESTROVE_BIN", fake}, {"KESTROVE_CLI_DIR", dir / "cli/file/bin"}}));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().description(),
            "Could not run Tessiva Kestrove. Could not install the command-line tool.");
  // The lookup fails before any folder is touched. That matters here because KESTROVE_CLI_DIR is
  // unset, and the destination would be /usr/local/bin.
  EXPECT_EQ(CommandLineInstaller::install(hostWith({{"PATH", dir / "path-a"}})).error(),
            CliError::binaryMissing());
}

// The script sends 5,000,000 bytes to standard output and then 100,019 to standard error. A runner
// that read one stream to its end before touching the other could hang, with the child blocked on
// a full pipe, so this checks that both are drained together.
TEST(KestroveCliTest, ManyMegabytesOfOutputArriveWhole) {
  TempDir dir;
  writeFile(dir / "kestrove", kFake, 0755);
  auto r = KestroveCli::run(hostWith({{"KESTROVE_BIN", dir / "kestrove"}}), {"big"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 0);
  EXPECT_EQ(r->stdoutText, std::string(5000000, 'x'));
  EXPECT_EQ(r->stderrText, "half of the errors\n" + std::string(100000, 'e'));
}

// Each JSON text goes through both lenient readers, since they differ on purpose: 3.9 is cut to 3
// by one and kept by the other, and only lenientDouble looks inside objects.
TEST(KestroveCliTest, LenientNumbersAndShareLinks) {
  auto json = [](const char* text) { return kestrove_core::json::parse_strict(text).value(); };
  struct Case {
    const char* json;
    std::optional<std::uint64_t> unsignedValue;
    // Compared with ==, under which -0.0 equals 0.0, so the "-0" case does not check the sign.
    std::optional<double> realValue;
  } cases[] = {
      {"42", 42, 42.0},
      {"\"+42\"", 42, 42.0},
      {"\"-0\"", 0, -0.0},
      {"\"-1\"", std::nullopt, -1.0},
      {"-1", std::nullopt, -1.0},
      {"3.9", 3, 3.9},
      {"1.5e20", std::nullopt, 1.5e20},
      {"18446744073709551615", UINT64_MAX, 18446744073709551615.0},
      {"\"18446744073709551616\"", std::nullopt, 18446744073709551616.0},
      {"\"\"", std::nullopt, std::nullopt},
      {"\" 7\"", std::nullopt, std::nullopt},
      {"\"0.25\"", std::nullopt, 0.25},
      {"{\"value\":0.5,\"risk_score\":0.9}", std::nullopt, 0.5},
      {"{\"risk_score\":\"0.9\"}", std::nullopt, 0.9},
      {"{}", std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = json(c.json);
    EXPECT_EQ(lenientUInt64(&value), c.unsignedValue) << c.json;
    EXPECT_EQ(lenientDouble(&value), c.realValue) << c.json;
  }
  // A null pointer is what member gives for an absent key, so its result can be passed straight to
  // these readers.
  EXPECT_EQ(lenientUInt64(nullptr), std::nullopt);
  EXPECT_EQ(lenientDouble(nullptr), std::nullopt);

  // The newline after the object is part of the case: program output ends with one, and the parser
  // must accept it.
  EXPECT_EQ(ShareLink::url(R"({"url":"https://x.test/s#k","expires_in_seconds":3600})"
                           "\n"),
            "https://x.test/s#k");
  for (const char* bad : {R"(["https://x.test"])", R"({"url":5})", "not json", ""}) {
    EXPECT_EQ(ShareLink::url(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace KestroveProtocol
