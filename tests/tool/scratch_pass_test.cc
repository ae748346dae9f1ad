// The endpoints report is the initialise pass itself, run on a scratch copy
// of the machine: the copy is the machine, nothing of the pass reaches the
// machine, and where the caller's pass stops at the product root the report
// still says which endpoints would need seeding. Initialize runs the pass
// once.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "entry/passes.h"
#include "ids/known_ids.h"
#include "ids/utf.h"
#include "platform/com_apartment.h"
#include "support/link_builders.h"
#include "support/machine_builders.h"
#include "tools/vexlo-endpoints/endpoints_report.h"
#include "tools/vexlo-endpoints/pass_account.h"

namespace vexlo::tool::test {
namespace {

using namespace std::string_literals;
using Token = EmulatedMachine::Token;
using vexlo::test::DwordVal;
using vexlo::test::EndpointId;
using vexlo::test::EndpointKey;
using vexlo::test::EndpointSetup;
using vexlo::test::kIdtLfxClassText;
using vexlo::test::kIdtLfxKey;
using vexlo::test::kLfxPrefix;
using vexlo::test::kMarker;
using vexlo::test::kMarkerName;
using vexlo::test::kProductClsidText;
using vexlo::test::kRoot;
using vexlo::test::kSecretKey;
using vexlo::test::MakeLink;
using vexlo::test::PluginKey;
using vexlo::test::SetIdtClass;
using vexlo::test::SetValues;

// Endpoint 1 needs seeding, 2 is initialised, 3 is hosted by the IDT APO;
// the root holds a default, a value whose name holds a NUL, a feature key
// and an access list of its own; a key below it is a link.
void Build(EmulatedMachine& m) {
  SetValues(m, kRoot, {DwordVal(u"Volume", 50), DwordVal(u"Odd\0name"s, 1)});
  ASSERT_TRUE(m.SetKeySddl(kRoot, u"O:BAD:AI(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CI;KR;;;BU)"));
  SetValues(m, vexlo::test::Join(kRoot, u"Ambrel"), {DwordVal(u"Level", 3)});
  EndpointSetup(m, EndpointId(1)).PostMix(kProductClsidText);
  EndpointSetup(m, EndpointId(2)).PreMix(kProductClsidText);
  SetValues(m, EndpointKey(EndpointId(2)), {DwordVal(kMarkerName, kMarker)});
  SetIdtClass(m, kIdtLfxKey, kIdtLfxClassText);
  EndpointSetup(m, EndpointId(3)).PreMix(kIdtLfxClassText).IdtNameProperty(u"Hosted");
  m.CreateKey(PluginKey(kLfxPrefix, u"Hosted"));
  m.CreateKey(kSecretKey);
  MakeLink(m, EndpointKey(EndpointId(9)), kSecretKey);
}

// The whole machine, every key's own descriptor included.
std::vector<RegKeyImage> Image(const EmulatedMachine& m) { return m.ExportWithOwnDescriptors(); }

void ExpectSameImage(const std::vector<RegKeyImage>& a, const std::vector<RegKeyImage>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(Utf8(a[i].path));
    EXPECT_EQ(a[i].path, b[i].path);
    EXPECT_EQ(a[i].values, b[i].values);
    EXPECT_EQ(a[i].sddl, b[i].sddl);
    EXPECT_EQ(a[i].link, b[i].link);
  }
}

// The seeding code of each row, by endpoint key.
std::map<std::u16string, std::string> Codes(const EndpointReport& report) {
  std::map<std::u16string, std::string> codes;
  for (const EndpointRow& row : report.rows) {
    codes[row.key] = row.seeding != nullptr ? row.seeding : "-";
  }
  return codes;
}

// The machine built, as each caller.
class ScratchPassTest : public ::testing::TestWithParam<Token> {
 protected:
  void SetUp() override {
    Build(m_);
    m_.SetToken(GetParam());
  }
  EmulatedMachine m_;
};

TEST_P(ScratchPassTest, AScratchCopyIsTheMachine) {
  m_.SetCaller(EmulatedMachine::Caller::k32BitOn64Bit);
  const std::unique_ptr<EmulatedMachine> copy = ScratchCopy(m_);
  ExpectSameImage(Image(*copy), Image(m_));
  EXPECT_EQ(copy->token(), GetParam());
  EXPECT_EQ(copy->caller(), EmulatedMachine::Caller::k32BitOn64Bit);
  EXPECT_EQ(copy->KeySddl(kRoot), m_.KeySddl(kRoot));
}

TEST_P(ScratchPassTest, TheReportLeavesTheMachineAsItWas) {
  const std::vector<RegKeyImage> before = Image(m_);
  m_.ResetCalls();
  const EndpointReport report = ReadEndpointReport(m_);
  EXPECT_EQ(Codes(report).at(EndpointId(1)),
            GetParam() == Token::kStandardUser ? "root-refused" : "would-seed");
  ExpectSameImage(Image(m_), before);
  EXPECT_EQ(m_.CallCount(""), 0u) << "the pass ran on the copy alone";
  EXPECT_EQ(m_.token(), GetParam());
  EXPECT_EQ(m_.OpenHandleCount(), 0u);
  EXPECT_EQ(m_.LiveObjectCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Callers, ScratchPassTest,
                         ::testing::Values(Token::kElevatedAdministrator, Token::kStandardUser),
                         [](const ::testing::TestParamInfo<Token>& info) {
                           return info.param == Token::kStandardUser ? "StandardUser"
                                                                     : "Administrator";
                         });

// Where the caller's pass stops at the root, every endpoint that needs
// seeding is told refused there, with the error the pass stopped with; what
// is initialised or hosted stays so.
TEST(ScratchPassRootTest, APassThatStopsAtTheRootStillTellsWhatNeedsSeeding) {
  struct Case {
    const char* label;
    Token token;
    bool root;        // the root is there (else none at all)
    bool rootIsLink;  // an administrator made it a link
    Status status;    // what the pass stops at the root with
    const char* initialised;
  };
  const Case cases[] = {
      {"a standard user, the root there", Token::kStandardUser, true, false, kErrorAccessDenied,
       "initialised"},
      {"a standard user, no root", Token::kStandardUser, false, false, kErrorAccessDenied,
       "root-refused"},
      {"an administrator, the root a link", Token::kElevatedAdministrator, true, true,
       kErrorStoppedOnSymlink, "root-refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EmulatedMachine m;
    Build(m);
    if (!c.root) m.DeleteKey(u"Software\\Vexlo Labs");
    if (c.rootIsLink) {
      m.DeleteKey(kRoot);
      MakeLink(m, kRoot, kSecretKey);
    }
    m.SetToken(c.token);
    const EndpointReport report = ReadEndpointReport(m);
    EXPECT_EQ(report.status, kSOk);
    EXPECT_EQ(report.rootStatus, c.status);
    const std::map<std::u16string, std::string> codes = Codes(report);
    EXPECT_EQ(codes.at(EndpointId(1)), "root-refused");
    EXPECT_EQ(codes.at(EndpointId(2)), c.initialised);
    EXPECT_EQ(codes.at(EndpointId(3)), "skipped-idt-host");
    for (const EndpointRow& row : report.rows) {
      if (row.seeding != nullptr && std::string(row.seeding) == "root-refused") {
        EXPECT_EQ(row.rootStatus, c.status) << Utf8(row.key);
      }
    }
    if (!c.rootIsLink) {
      // The administrator's pass names where the settings would go.
      const auto first = std::find_if(report.rows.begin(), report.rows.end(),
                                      [](const EndpointRow& r) { return r.key == EndpointId(1); });
      ASSERT_NE(first, report.rows.end());
      EXPECT_EQ(first->settingsKey, EndpointKey(EndpointId(1)));
    }
  }
}

// Initialize runs the pass once: it makes the calls the export's work alone
// makes on the same machine, and reports what it did.
TEST(InitializeRunTest, InitializeRunsThePassOnce) {
  EmulatedMachine m;
  Build(m);
  EndpointSetup(m, EndpointId(4)).PostMix(kProductClsidText);
  const std::unique_ptr<EmulatedMachine> alone = ScratchCopy(m);
  alone->SetCallLog(true);
  {
    const ScopedComApartment com(*alone);
    ASSERT_EQ(InitializeEndpoints(*alone), 1);
  }
  m.ResetCalls();
  PassWitness witness(m);
  const InitializeRun run = RunInitialize(m, witness);
  EXPECT_EQ(run.returned, 1);
  for (const char* op : {"EnumAudioEndpoints", "RegOpenKeyEx", "RegQueryValueEx", "RegSetValueEx",
                         "RegCreateKeyEx"}) {
    EXPECT_EQ(m.CallCount(op), alone->CallCount(op)) << op;
  }
  ExpectSameImage(Image(m), Image(*alone));
  const std::map<std::u16string, std::string> codes = Codes(run.report);
  EXPECT_EQ(codes.at(EndpointId(1)), "would-seed");
  EXPECT_EQ(codes.at(EndpointId(4)), "would-seed");
  EXPECT_EQ(codes.at(EndpointId(2)), "initialised");
  EXPECT_TRUE(witness.seeding().at(EndpointId(1)).seeded);
}

}  // namespace
}  // namespace vexlo::tool::test
