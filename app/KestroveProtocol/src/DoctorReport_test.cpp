// The health report read leniently from `doctor --json`.

#include "KestroveProtocol/DoctorReport.hpp"

#include <gtest/gtest.h>

#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveProtocol {
namespace {

// Pins which error each kind of bad output gives. Whitespace alone is empty, and a stray line
// ahead of a valid object makes the whole text invalid, since parse does not search for JSON
// inside the output. Valid JSON such as 42 or [1] gets as far as the object test and fails there.
TEST(DoctorReportTest, OnlyThreeConditionsFail) {
  struct Case {
    const char* output;
    DoctorParseError error;
  };
  for (auto [output, error] : {
           Case{"", DoctorParseError::empty},
           Case{" \n\t\r\n", DoctorParseError::empty},
           Case{"not json", DoctorParseError::invalidJSON},
           Case{"warming up\n{\"status\":\"ok\"}", DoctorParseError::invalidJSON},
           Case{"42", DoctorParseError::notAnObject},
           Case{"[1]", DoctorParseError::notAnObject},
       }) {
    auto r = DoctorReport::parse(output);
    ASSERT_FALSE(r) << output;
    EXPECT_EQ(r.error(), error) << output;
  }
  EXPECT_EQ(description(DoctorParseError::empty),
            "Health is not available yet. Turn protection on first.");
  EXPECT_EQ(description(DoctorParseError::invalidJSON), "Health is not available yet.");
}

// A check that was not reported counts as a warning, not as ok. The overall status is the worst of
// the four, so {} reads as warning with no hooks present.
TEST(DoctorReportTest, EmptyObjectReadsAsNotReported) {
  auto r = DoctorReport::parse("{}\n").value();
  EXPECT_EQ(r.schemaVersion, 0u);
  EXPECT_EQ(r.status, DoctorStatus::warning);
  for (const auto* c : {&r.binary, &r.policy, &r.auditLog, &r.daemon}) {
    EXPECT_EQ(*c, (DoctorCheck{DoctorStatus::warning, "Not reported."}));
  }
  EXPECT_TRUE(r.hooks.empty());
}

TEST(DoctorReportTest, StatusIsReadOrWorkedOut) {
  // All four checks are ok, so in the cases without a recognised status only the hooks can move
  // the result away from ok.
  const std::string checks =
      R"("binary":{"status":"ok","message":"m"},"policy":{"status":"ok","message":"m"},"audit_log":{"status":"ok","message":"m"},"daemon":{"status":"ok","message":"m"})";
  struct Case {
    std::string extra;
    DoctorStatus status;
  };
  for (const auto& [extra, status] : {
           Case{R"(,"hooks":[{"status":"ok"},{"status":"error"}])", DoctorStatus::error},
           Case{R"(,"hooks":[{"status":"ok"}])", DoctorStatus::ok},
           Case{R"(,"status":"OK","hooks":[{"status":"error"}])", DoctorStatus::ok},
           Case{R"(,"status":"Warning")", DoctorStatus::warning},
           Case{R"(,"status":"fine")", DoctorStatus::ok},
           Case{R"(,"status":2)", DoctorStatus::ok},
       }) {
    // Each extra begins with a comma because it is spliced in between the checks and the closing
    // brace.
    EXPECT_EQ(DoctorReport::parse("{" + checks + extra + "}")->status, status) << extra;
  }
}

TEST(DoctorReportTest, ChecksHooksAndTheAuditKey) {
  auto r =
      DoctorReport::parse(
          R"({"binary":"fine","policy":null,"daemon":{"status":"error"},"auditLog":{"status":"ok","message":"chain ok"},
                   "hooks":[{"agent":"claude","path":"/a","status":"ok","message":"m"},"text",[1],{}]})")
          .value();
  // Text or null in place of a check object reads just like a missing check.
  EXPECT_EQ(r.binary, (DoctorCheck{DoctorStatus::warning, "Not reported."}));
  EXPECT_EQ(r.policy, (DoctorCheck{DoctorStatus::warning, "Not reported."}));
  EXPECT_EQ(r.daemon, (DoctorCheck{DoctorStatus::error, "Not reported."}));
  EXPECT_EQ(r.auditLog, (DoctorCheck{DoctorStatus::ok, "chain ok"}));
  // Four elements go in and two come out: "text" and [1] are dropped, while {} stays as a hook
  // made of defaults.
  ASSERT_EQ(r.hooks.size(), 2u);
  EXPECT_EQ(r.hooks[1], (DoctorHook{"unknown", "", DoctorStatus::warning, "No details."}));
  // The snake-case key wins even when it holds null.
  auto both =
      DoctorReport::parse(R"({"audit_log":null,"auditLog":{"status":"ok","message":"x"}})").value();
  EXPECT_EQ(both.auditLog.message, "Not reported.");
  // The recorder's line is there only when the program reports one.
  EXPECT_FALSE(r.recorder);
  auto recorded =
      DoctorReport::parse(R"({"recorder":{"status":"warning","message":"/w: polling: no events"}})")
          .value();
  ASSERT_TRUE(recorded.recorder);
  EXPECT_EQ(*recorded.recorder, (DoctorCheck{DoctorStatus::warning, "/w: polling: no events"}));
  EXPECT_EQ(recorded.toJson()["recorder"]["message"], "/w: polling: no events");
  auto h1 = DoctorHook{"claude", "/a", DoctorStatus::ok, ""};
  auto h2 = DoctorHook{"claude", "/b", DoctorStatus::ok, ""};
  // The hooks differ only in path, so an id built from the agent alone would collide here.
  EXPECT_NE(h1.id(), h2.id());
}

// An expected 0 means either a real zero, as with "-0", or a refused value. 4294967295 is the
// largest version that fits, so 5000000000 falls back to 0. The values are pasted in as raw JSON,
// which is why the text cases carry their own quotes.
TEST(DoctorReportTest, SchemaVersionRule) {
  struct Case {
    const char* value;
    std::uint32_t version;
  };
  for (auto [value, version] : {
           Case{"1", 1},
           Case{"1.0", 1},
           Case{R"("1")", 1},
           Case{R"("+1")", 1},
           Case{R"("-0")", 0},
           Case{"4294967295", 4294967295u},
           Case{"1.5", 0},
           Case{"-3", 0},
           Case{"5000000000", 0},
           Case{R"("abc")", 0},
           Case{R"("")", 0},
           Case{R"("-1")", 0},
           Case{"true", 0},
           Case{"null", 0},
           Case{"[1]", 0},
       }) {
    EXPECT_EQ(
        DoctorReport::parse(std::string(R"({"schema_version":)") + value + "}")->schemaVersion,
        version)
        << value;
  }
}

// Shows how the two routes meet. The lenient read fills the gaps with defaults, so its written
// form has every key the strict decoder needs and decodes to an equal report. The bare
// {"schema_version":1} lacks status and the checks, so decoding it directly fails.
TEST(DoctorReportTest, TypedFormRequiresEveryKey) {
  auto r = DoctorReport::parse(R"({"schema_version":1,"hooks":[{"agent":"codex"}]})").value();
  auto text = ProtocolJSON::encode(r.toJson()).value();
  EXPECT_EQ(ProtocolJSON::decode<DoctorReport>(text).value(), r);
  EXPECT_FALSE(ProtocolJSON::decode<DoctorReport>(R"({"schema_version":1})"));
}

}  // namespace
}  // namespace KestroveProtocol
