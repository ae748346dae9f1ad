#include "setup_actions.h"

#include "entry/exports.h"
#include "entry/passes.h"
#include "error_names.h"
#include "platform/com_apartment.h"
#include "platform/platform.h"

namespace vexlo::setup {

namespace {

struct ExportResult {
  int returned;
  std::uint32_t lastError;
};

// The installer's thread may carry a last-error value of its own; it is
// cleared so that what is read afterwards is the export's.
template <typename Export>
ExportResult RunInApartment(Export exportFunction) {
  Platform& platform = CurrentPlatform();
  const ScopedComApartment com(platform);
  platform.SetLastError(0);
  ExportResult result;
  result.returned = exportFunction();
  result.lastError = platform.GetLastError();
  return result;
}

}  // namespace

ActionReport RunInitializeAction() {
  const ExportResult result = RunInApartment([] { return Vexlo_InitializeEndpoints(); });
  if (result.returned == 0) {
    return {kErrorInstallFailure,
            "InitializeEndpointsAction: Vexlo_InitializeEndpoints failed: "
            "last error " +
                tool::DescribeLastError(result.lastError)};
  }
  return {kErrorSuccess, "InitializeEndpointsAction: endpoints initialised"};
}

ActionReport RunCleanupAction() {
  // The export always returns 1, and a last-error value may be left behind by
  // any call of the pass; the pass's own status says whether it could tell
  // which settings keys belong to present endpoints.
  HResult status = kSOk;
  RunInApartment([&status] {
    status = CleanupPassStatus();
    return 1;
  });
  if (Failed(status)) {
    return {kErrorSuccess,
            "CleanupEndpointsAction: could not tell the settings of present endpoints, none "
            "deleted: last error " +
                tool::DescribeLastError(static_cast<std::uint32_t>(status))};
  }
  return {kErrorSuccess, "CleanupEndpointsAction: settings of removed endpoints deleted"};
}

}  // namespace vexlo::setup
