// What the tool tells of the keys a standard user planted below the product
// root: a registry link on an endpoint's way to its settings (which key, and
// where it points) in the endpoints report and in initialize's outcome, the
// links cleanup deleted as links, and names holding a NUL, shown whole with
// the NUL escaped. The machine is built in-process, with links made by
// direct access, and the tool's layers are run as its commands run them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "entry/passes.h"
#include "ids/known_ids.h"
#include "platform/com_apartment.h"
#include "support/link_builders.h"
#include "support/machine_builders.h"
#include "tools/vexlo-endpoints/endpoint_notes.h"
#include "tools/vexlo-endpoints/endpoints_report.h"
#include "tools/vexlo-endpoints/pass_account.h"
#include "tools/vexlo-endpoints/report_text.h"

namespace vexlo::tool::test {
namespace {

using namespace std::string_literals;
using vexlo::test::DwordVal;
using vexlo::test::EndpointId;
using vexlo::test::EndpointKey;
using vexlo::test::EndpointSetup;
using vexlo::test::Join;
using vexlo::test::kMarker;
using vexlo::test::kMarkerName;
using vexlo::test::kProductClsidText;
using vexlo::test::kRoot;
using vexlo::test::kRunKey;
using vexlo::test::kSecretKey;
using vexlo::test::MakeLink;
using vexlo::test::PutTargets;
using vexlo::test::SetValues;

class HostileReportTest : public ::testing::Test {
 protected:
  // Endpoint 1 carries the product, a link at its Ambrel feature key to the
  // autostart key; endpoint 2 carries it too, nothing in its way. The root
  // holds a default named like the marker with a NUL in it; a stale key
  // holds a link to a secret key, and a key named like endpoint 2's with a
  // NUL after it stands beside it.
  void SetUp() override {
    SetValues(machine_, kRoot,
              {DwordVal(u"Volume", 50), DwordVal(u"VexloEndpointIsInitialized\0x"s, 1)});
    EndpointSetup(machine_, e1_).PostMix(kProductClsidText);
    EndpointSetup(machine_, e2_).PostMix(kProductClsidText);
    PutTargets(machine_);
    MakeLink(machine_, Join(EndpointKey(e1_), u"Ambrel"), kRunKey);
    SetValues(machine_, EndpointKey(stale_), {DwordVal(kMarkerName, kMarker)});
    MakeLink(machine_, Join(EndpointKey(stale_), u"Corvane"), kSecretKey);
    machine_.CreateKey(EndpointKey(e2_ + u"\0PLANTED"s));
  }
  void TearDown() override {
    EXPECT_EQ(machine_.OpenHandleCount(), 0u);
    EXPECT_EQ(machine_.LiveObjectCount(), 0u);
  }

  const std::u16string e1_ = EndpointId(1);
  const std::u16string e2_ = EndpointId(2);
  const std::u16string stale_ = EndpointId(9);
  EmulatedMachine machine_;
};

std::string Text(std::u16string_view s) { return Printable(s, false); }

TEST_F(HostileReportTest, EndpointsNamesTheLinkInTheWay) {
  const EndpointReport report = ReadEndpointReport(machine_);
  const MachineNotes notes = ReadMachineNotes(machine_, report);
  ASSERT_EQ(report.rows.size(), 2u);
  EXPECT_STREQ(report.rows[0].seeding, "blocked-by-link");
  EXPECT_STREQ(report.rows[1].seeding, "would-seed");
  ASSERT_EQ(notes.endpoints[0].notes.size(), 1u);
  EXPECT_STREQ(notes.endpoints[0].notes[0], "link-on-settings-path");
  EXPECT_TRUE(notes.endpoints[1].notes.empty());
  EXPECT_NE(
      std::find(notes.warnings.begin(), notes.warnings.end(), std::string("defaults-with-nul")),
      notes.warnings.end());

  const std::string link = "Software\\Vexlo Labs\\APO\\" + Text(e1_) + "\\Ambrel";
  const std::string target =
      "\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::string table = RenderTable(report, notes, false);
  EXPECT_NE(table.find("blocked-by-link"), std::string::npos) << table;
  // The note, its words joined again across the lines it was wrapped on.
  std::string joined;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] == '\n') {
      while (i + 1 < table.size() && table[i + 1] == ' ') ++i;
      joined += ' ';
      continue;
    }
    joined += table[i];
  }
  EXPECT_NE(joined.find("note: a registry link stands in the way of its seeding: " + link +
                        " is a link to " + target +
                        "; initialize writes nothing through it and leaves the endpoint unseeded"),
            std::string::npos)
      << table;

  const std::string json = RenderJson(report, notes);
  EXPECT_NE(json.find("\"seeding\": \"blocked-by-link\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"link\": {\"key\": \"Software\\\\Vexlo Labs\\\\APO\\\\" + Text(e1_) +
                      "\\\\Ambrel\", \"target\": "
                      "\"\\\\Registry\\\\Machine\\\\SOFTWARE\\\\Microsoft\\\\Windows\\\\"
                      "CurrentVersion\\\\Run\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"warnings\": [\"defaults-with-nul\"]"), std::string::npos) << json;
}

TEST_F(HostileReportTest, InitializeAndCleanupTellWhatTheyMetInTheirOutcome) {
  PassAccount initialize;
  {
    PassWitness witness(machine_);
    const InitializeRun run = RunInitialize(machine_, witness);
    EXPECT_EQ(run.returned, 1);
    const MachineNotes names = ReadMachineNotes(machine_, run.report);
    initialize = AccountForInitialize(run.report, names, witness, false);
  }
  EXPECT_EQ(initialize.lines,
            (std::vector<std::string>{
                "initialize: 1 seeded, 0 already initialised, 0 skipped (IDT host), 1 not seeded",
                "initialize: not seeded: " + Text(e1_) +
                    ": a registry link stands in the way of its seeding: Software\\Vexlo "
                    "Labs\\APO\\" +
                    Text(e1_) +
                    "\\Ambrel is a link to "
                    "\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run; "
                    "nothing was written through it",
                "initialize: not copied: Software\\Vexlo Labs\\APO "
                "\"VexloEndpointIsInitialized\\u0000x\": its name holds a NUL, which no Win32 "
                "call can name"}));
  EXPECT_TRUE(initialize.leftUndone);

  PassAccount cleanup;
  {
    // Endpoint 2 goes too: its device is no longer there.
    machine_.DeleteKey(vexlo::test::RenderKey(e2_));
    const EndpointReport listed = ReadEndpointReport(machine_);
    const MachineNotes names = ReadMachineNotes(machine_, listed);
    PassWitness witness(machine_);
    const ScopedComApartment com(machine_);
    EXPECT_EQ(CleanupPassStatus(machine_, &witness), kSOk);
    cleanup = AccountForCleanup(machine_, listed, names, witness, true, false);
  }
  const std::string root = "Software\\Vexlo Labs\\APO\\";
  EXPECT_EQ(cleanup.lines,
            (std::vector<std::string>{
                "cleanup: kept " + root + Text(e1_) + ": tied to endpoint " + Text(e1_) +
                    " (active) by its identifier property",
                "cleanup: deleted " + root + Text(e2_) + ": no listed endpoint is tied to it",
                "cleanup: left alone " + root + Text(e2_) +
                    "\\u0000PLANTED: its name holds a NUL, which no Win32 call can name (its "
                    "cut-short name is another key's)",
                "cleanup: deleted " + root + Text(stale_) + ": no listed endpoint is tied to it; " +
                    root + Text(stale_) +
                    "\\Corvane is a link to \\Registry\\Machine\\SOFTWARE\\Secret: deleted as "
                    "the link, its target kept"}));
}

}  // namespace
}  // namespace vexlo::tool::test
