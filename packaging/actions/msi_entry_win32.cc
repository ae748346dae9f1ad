// The Windows Installer entry points of VexloSetupActions.dll. The installer
// calls each as a deferred custom action on a thread of its own.

#include <windows.h>
//
#include <msi.h>
#include <msiquery.h>

#include <string>

#include "setup_actions.h"

namespace {

// The report's text goes into field 1 of a record whose template (field 0)
// is "[1]", so that brackets or braces in it are never read as properties.
void LogReport(MSIHANDLE install, const vexlo::setup::ActionReport& report) {
  const MSIHANDLE record = MsiCreateRecord(1);
  if (record == 0) return;
  MsiRecordSetStringA(record, 0, "VexloSetupActions: [1]");
  MsiRecordSetStringA(record, 1, report.message.c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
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
