#include "setup_actions.h"

#include "entry/passes.h"
#include "error_names.h"
#include "ids/known_ids.h"
#include "ids/utf.h"
#include "platform/com_apartment.h"
#include "platform/platform.h"

namespace vexlo::setup {

namespace {

struct ExportResult {
  int returned;
  std::uint32_t lastError;
};

// A key name for the log: UTF-8, a control character (a line break a user
// put in a name below the root, say) as \uXXXX, so that one name is one
// line.
std::string LogText(std::u16string_view name) {
  std::u16string shown;
  for (const char16_t c : name) {
    if (c < 0x20 || c == 0x7F) {
      static const char16_t kHex[] = u"0123456789ABCDEF";
      shown += u"\\u00";
      shown.push_back(kHex[(c >> 4) & 0xF]);
      shown.push_back(kHex[c & 0xF]);
    } else {
      shown.push_back(c);
    }
  }
  return Utf8(shown);
}

// The installer's thread may carry a last-error value of its own; it is
// cleared so that what is read afterwards is the export's.
template <typename Export>
ExportResult RunInApartment(Platform& platform, Export exportFunction) {
  const ScopedComApartment com(platform);
  platform.SetLastError(0);
  ExportResult result;
  result.returned = exportFunction();
  result.lastError = platform.GetLastError();
  return result;
}

}  // namespace

ActionReport RunInitializeAction(Platform& platform) {
  const ExportResult result =
      RunInApartment(platform, [&platform] { return InitializeEndpoints(platform); });
  if (result.returned == 0) {
    return {kErrorInstallFailure,
            "InitializeEndpointsAction: Vexlo_InitializeEndpoints failed: "
            "last error " +
                tool::DescribeLastError(result.lastError)};
  }
  return {kErrorSuccess, "InitializeEndpointsAction: endpoints initialised"};
}

ActionReport RunCleanupAction(Platform& platform) {
  // The export always returns 1, and a last-error value may be left behind by
  // any call of the pass; the pass's own status says whether it could tell
  // which settings keys belong to present endpoints, and the pass tells which
  // keys it could not delete.
  struct Undeleted final : PassObserver {
    void OnCleanupKey(const CleanupKeyDecision& decision) override {
      if (decision.verdict != CleanupVerdict::kDeleteFailed) return;
      lines.push_back("CleanupEndpointsAction: could not delete " + LogText(kProductRootPath) +
                      "\\" + LogText(decision.name) + ": error " +
                      tool::DescribeLastError(static_cast<std::uint32_t>(decision.status)));
    }
    std::vector<std::string> lines;
  } undeleted;
  HResult status = kSOk;
  RunInApartment(platform, [&] {
    status = CleanupPassStatus(platform, &undeleted);
    return 1;
  });
  if (Failed(status)) {
    return {kErrorSuccess,
            "CleanupEndpointsAction: could not tell the settings of present endpoints, none "
            "deleted: last error " +
                tool::DescribeLastError(static_cast<std::uint32_t>(status))};
  }
  if (!undeleted.lines.empty()) {
    return {kErrorSuccess,
            "CleanupEndpointsAction: settings of removed endpoints deleted; " +
                std::to_string(undeleted.lines.size()) + " key(s) could not be deleted",
            std::move(undeleted.lines)};
  }
  return {kErrorSuccess, "CleanupEndpointsAction: settings of removed endpoints deleted"};
}

}  // namespace vexlo::setup
