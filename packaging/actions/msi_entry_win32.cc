// The Windows Installer entry points of VexloSetupActions.dll. The installer
// calls each as a deferred custom action on a thread of its own.

#include <windows.h>
//
#include <msi.h>
#include <msiquery.h>

#include "setup_actions.h"

namespace {

// Closes an installer handle when it goes out of scope.
class UniqueMsiHandle {
 public:
  explicit UniqueMsiHandle(MSIHANDLE handle) : handle_(handle) {}
  ~UniqueMsiHandle() {
    if (handle_ != 0) MsiCloseHandle(handle_);
  }
  UniqueMsiHandle(const UniqueMsiHandle&) = delete;
  UniqueMsiHandle& operator=(const UniqueMsiHandle&) = delete;
  MSIHANDLE get() const { return handle_; }

 private:
  MSIHANDLE handle_;
};

// The report's text goes into field 1 of the record, and the template in
// field 0 names it as [1]: text in a template would be formatted, so brackets
// in it would be read as property references.
void LogReport(MSIHANDLE install, const vexlo::setup::ActionReport& report) {
  const UniqueMsiHandle record(MsiCreateRecord(1));
  if (record.get() == 0) return;
  MsiRecordSetStringA(record.get(), 0, "VexloSetupActions: [1]");
  MsiRecordSetStringA(record.get(), 1, report.message.c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record.get());
}

UINT Finish(MSIHANDLE install, const vexlo::setup::ActionReport& report) {
  LogReport(install, report);
  return report.status;
}

}  // namespace

extern "C" {

UINT __stdcall InitializeEndpointsAction(MSIHANDLE install) {
  return Finish(install, vexlo::setup::RunInitializeAction());
}

UINT __stdcall CleanupEndpointsAction(MSIHANDLE install) {
  return Finish(install, vexlo::setup::RunCleanupAction());
}
}
