// Prints the DACL of a key below HKEY_LOCAL_MACHINE as SDDL text, read back
// through the security API:
//
//   key_sddl PATH
//   key_sddl PATH SDDL    (first gives the key that DACL, RegSetKeySecurity)
//
// Exit status 0 with the text on standard output, 1 with the failing call on
// standard error, 2 for a usage error.

#include <windows.h>
//
#include <sddl.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: key_sddl PATH [SDDL]\n");
    return 2;
  }
  HKEY key = nullptr;
  // The 64-bit view also from a 32-bit program on a 64-bit machine, where the
  // library writes; a 32-bit machine ignores the flag.
  const REGSAM access = READ_CONTROL | (argc == 3 ? WRITE_DAC : 0) | KEY_WOW64_64KEY;
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, argv[1], 0, access, &key);
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "RegOpenKeyExW: %ld\n", status);
    return 1;
  }
  if (argc == 3) {
    PSECURITY_DESCRIPTOR given = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(argv[2], SDDL_REVISION_1, &given,
                                                              nullptr)) {
      std::fprintf(stderr, "ConvertStringSecurityDescriptorToSecurityDescriptorW: %lu\n",
                   GetLastError());
      RegCloseKey(key);
      return 1;
    }
    status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, given);
    LocalFree(given);
    if (status != ERROR_SUCCESS) {
      std::fprintf(stderr, "RegSetKeySecurity: %ld\n", status);
      RegCloseKey(key);
      return 1;
    }
  }
  DWORD size = 0;
  status = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
  std::vector<BYTE> descriptor(size);
  if (status == ERROR_INSUFFICIENT_BUFFER) {
    status = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data(), &size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "RegGetKeySecurity: %ld\n", status);
    return 1;
  }
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    std::fprintf(stderr, "ConvertSecurityDescriptorToStringSecurityDescriptorW: %lu\n",
                 GetLastError());
    return 1;
  }
  std::printf("%ls\n", text);
  LocalFree(text);
  return 0;
}
