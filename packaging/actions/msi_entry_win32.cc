// The Windows Installer entry points of VexloSetupActions.dll. The installer
// calls each as a deferred custom action on a thread of its own; each works on
// the real registry and device API, the build's DefaultPlatform().

#include <windows.h>
//
#include <msi.h>
#include <msiquery.h>

#include <string>

#include "rollback_actions.h"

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
void LogReport(MSIHANDLE install, const std::string& line) {
  const UniqueMsiHandle record(MsiCreateRecord(1));
  if (record.get() == 0) return;
  MsiRecordSetStringA(record.get(), 0, "VexloSetupActions: [1]");
  MsiRecordSetStringA(record.get(), 1, line.c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record.get());
}

UINT Finish(MSIHANDLE install, const vexlo::setup::ActionReport& report) {
  LogReport(install, report.message);
  for (const std::string& detail : report.details) LogReport(install, detail);
  return report.status;
}

// The data the installer hands a deferred action: the value an immediate
// action gave the property named after it. Empty when there is none.
std::u16string CustomActionData(MSIHANDLE install) {
  DWORD length = 0;
  wchar_t empty[1] = {L'\0'};
  if (MsiGetPropertyW(install, L"CustomActionData", empty, &length) != ERROR_MORE_DATA) {
    return std::u16string();
  }
  std::wstring data(length + 1, L'\0');
  length = static_cast<DWORD>(data.size());
  if (MsiGetPropertyW(install, L"CustomActionData", data.data(), &length) != ERROR_SUCCESS) {
    return std::u16string();
  }
  return std::u16string(reinterpret_cast<const char16_t*>(data.data()), length);
}

}  // namespace

extern "C" {

UINT __stdcall InitializeEndpointsAction(MSIHANDLE install) {
  return Finish(install, vexlo::setup::RunJournaledInitializeAction(vexlo::DefaultPlatform(),
                                                                    CustomActionData(install)));
}

UINT __stdcall RollbackEndpointsAction(MSIHANDLE install) {
  return Finish(install, vexlo::setup::RunRollbackAction(vexlo::DefaultPlatform(),
                                                         CustomActionData(install)));
}

UINT __stdcall CommitEndpointsAction(MSIHANDLE install) {
  return Finish(install,
                vexlo::setup::RunCommitAction(vexlo::DefaultPlatform(), CustomActionData(install)));
}

UINT __stdcall CleanupEndpointsAction(MSIHANDLE install) {
  return Finish(install, vexlo::setup::RunCleanupAction(vexlo::DefaultPlatform()));
}
}
