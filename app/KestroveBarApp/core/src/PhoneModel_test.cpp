/*
 * Pairs against a shell script that stands in for the real command, so that output split into
 * pieces, an image written midway and a chosen exit status can all be checked. The script blocks
 * until the go file exists, which lets a test look at the running state before it ends the child.
 * Other commands go to the fake program, whose recorded runs show when the status was read again.
 */
#include "KestroveBar/PhoneModel.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "BarTestSupport.hpp"
#include "FakeProgram.hpp"

namespace KestroveBar {
namespace {

namespace P = KestroveProtocol;
using testing::FakeProgram;
using testing::freshDir;
using testing::waitFor;

// A fake `kestrove talk pair --png FILE`: prints in pieces, writes the image between them,
// then waits for the test's go file and exits with the status in it.
const char* kPairScript = R"sh(
shift 3; png="$1"
printf 'Starting\nKey fingerp'
sleep 0.2
printf 'rint: AB12 CD34  (check)\n' >&2
printf '\211PNG\r\n\032\nrest' > "$png"
sleep 0.2
echo 'Key fingerprint: OTHER'
echo 'Scan the code'
while [ ! -f "$GO" ]; do sleep 0.05; done
printf 'Pairing timed out\n\n\n'
exit "$(cat "$GO")"
)sh";

struct PhoneFixture {
  FakeProgram program;
  std::string dir = freshDir("phone");
  std::string go = dir + "/go";
  std::unique_ptr<PhoneModel> model;
  PhoneFixture() {
    PhoneSeams seams;
    seams.runner = program.runner();
    seams.qrDirectory = dir + "/qr";
    seams.process = [this](const std::vector<std::string>& args) {
      // The word after the script becomes $0, so the arguments talk, pair, --png and the file
      // become $1 to $4. The script's shift 3 then leaves the file as $1.
      P::ChildProcess child{"/bin/sh", {"-c", kPairScript, "sh"}, {}};
      child.arguments.insert(child.arguments.end(), args.begin(), args.end());
      // The child gets these variables and no others, so PATH must be given for sleep and cat to
      // be found.
      child.environment = {{"GO", go}, {"PATH", "/usr/bin:/bin"}};
      return std::optional(child);
    };
    model = std::make_unique<PhoneModel>(std::move(seams));
    program.answer("talk status --json",
                   R"({"paired":false,"alerts":false,"node":"/usr/bin/node"})");
  }
  void loadStatus() {
    model->refresh();
    ASSERT_TRUE(waitFor([&] { return model->status().has_value(); }));
  }
};

TEST(PhoneModel, PairingReadsOutputAsItArrives) {
  PhoneFixture f;
  f.model->pair();  // no status yet: nothing starts
  EXPECT_EQ(f.model->message(), std::string(P::UIStrings::v3PhoneNeedsNode));
  EXPECT_FALSE(f.model->pairing());
  f.loadStatus();

  f.model->pair();
  EXPECT_TRUE(f.model->pairing());
  EXPECT_FALSE(f.model->message());
  ASSERT_TRUE(waitFor([&] { return f.model->qr().has_value(); }, 30000));
  EXPECT_TRUE(f.model->qr()->starts_with("\x89PNG"));
  // The line comes in two halves, the second on stderr, so this also checks that the channels are
  // merged and the pieces joined.
  EXPECT_EQ(f.model->fingerprint(), "AB12 CD34");  // found once, never replaced
  struct stat st {};
  ASSERT_EQ(::stat((f.dir + "/qr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The script exits with 3, a failure, so its last line that is not blank becomes the message.
  std::ofstream(f.go) << "3";
  ASSERT_TRUE(waitFor([&] { return !f.model->pairing(); }, 30000));
  EXPECT_EQ(f.model->message(), "Pairing timed out");
  EXPECT_FALSE(f.model->qr());
  EXPECT_FALSE(f.model->fingerprint());
  // One run is from loadStatus and one from the end of pairing. The pairing child itself is not
  // started through the runner.
  ASSERT_TRUE(waitFor([&] { return f.program.count() == 2u; }));  // the status read again
}

TEST(PhoneModel, CleanEndKeepsMessageAndChildEndsWithModel) {
  PhoneFixture f;
  f.loadStatus();
  // With the go file already there the script ends by itself with status 0.
  std::ofstream(f.go) << "0";
  f.model->pair();
  ASSERT_TRUE(waitFor([&] { return !f.model->pairing(); }, 30000));
  EXPECT_FALSE(f.model->message());

  // Without the file the second child would still be waiting when the model is destroyed.
  std::filesystem::remove(f.go);
  f.model->pair();
  auto pid = f.model->pairingPid();
  ASSERT_GT(pid, 0);
  f.model.reset();
  // Signal 0 only tests whether the process exists. A dead child that was not yet reaped would
  // still be found.
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);  // gone (and reaped)
}

TEST(PhoneModel, TestMessageAndCommands) {
  PhoneFixture f;
  f.program.answer("talk test", "");
  f.model->test();
  ASSERT_TRUE(waitFor([&] { return f.model->message().has_value(); }));
  EXPECT_EQ(f.model->message(), "Sent. Check Tessiva Talk.");
  CliOutcome failing;
  failing.finished = CliOutcome::Finished{1, "", " not paired \n"};
  f.program.answers["talk test"] = failing;
  f.model->test();
  ASSERT_TRUE(waitFor([&] { return f.model->message() == "not paired"; }));

  f.model->runThenRefresh({"talk", "unpair"});
  ASSERT_TRUE(waitFor([&] { return f.model->status().has_value(); }));
  // Runs 0 and 1 are the two message tests above, so the unpair command is at index 2.
  EXPECT_EQ(f.program.runs.at(2), (std::vector<std::string>{"talk", "unpair"}));
}

}  // namespace
}  // namespace KestroveBar
