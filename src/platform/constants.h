#pragma once

// Status codes, access masks and type tags of the Windows registry, COM and
// the multimedia device API, with the numbers the platform uses. The logic
// only ever sees these names; the Win32 backend passes the numbers through.

#include <cstdint>

namespace vexlo {

using Status = std::int32_t;   // a Win32 error code; 0 is success
using HResult = std::int32_t;  // negative is failure

// Win32 error codes.
inline constexpr Status kErrorSuccess = 0;
inline constexpr Status kErrorFileNotFound = 2;
inline constexpr Status kErrorAccessDenied = 5;
inline constexpr Status kErrorInvalidHandle = 6;
inline constexpr Status kErrorNotEnoughMemory = 8;
inline constexpr Status kErrorInvalidData = 13;
inline constexpr Status kErrorInvalidParameter = 87;
// ERROR_ALREADY_EXISTS: a key created as a link where a key of that name is.
inline constexpr Status kErrorAlreadyExists = 183;
inline constexpr Status kErrorMoreData = 234;
inline constexpr Status kErrorNoMoreItems = 259;
// ERROR_STOPPED_ON_SYMLINK: a walk reached a registry link and did not follow
// it (the library's status for a key it refused to use).
inline constexpr Status kErrorStoppedOnSymlink = 681;
inline constexpr Status kErrorKeyDeleted = 1018;
inline constexpr Status kErrorNoSystemResources = 1450;
inline constexpr Status kErrorInvalidSecurityDescr = 1338;

// HRESULTs.
inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult kENoInterface = static_cast<HResult>(0x80004002u);
inline constexpr HResult kEPointer = static_cast<HResult>(0x80004003u);
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kCoENotInitialized = static_cast<HResult>(0x800401F0u);
inline constexpr HResult kRpcEChangedMode = static_cast<HResult>(0x80010106u);
inline constexpr HResult kRegdbEClassNotReg = static_cast<HResult>(0x80040154u);
inline constexpr HResult kClassENoAggregation = static_cast<HResult>(0x80040110u);
// The status of a property store or device that no longer exists.
inline constexpr HResult kENotFound = static_cast<HResult>(0x80070490u);

inline constexpr HResult HResultFromWin32(Status s) {
  return s <= 0 ? static_cast<HResult>(s)
                : static_cast<HResult>((static_cast<std::uint32_t>(s) & 0xFFFFu) | 0x80070000u);
}
inline constexpr bool Succeeded(HResult hr) { return hr >= 0; }
inline constexpr bool Failed(HResult hr) { return hr < 0; }

// Registry value types.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegLink = 6;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// Registry access rights.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kKeyNotify = 0x0010;
inline constexpr std::uint32_t kKeyCreateLink = 0x0020;
inline constexpr std::uint32_t kKeyWow64_64Key = 0x0100;
inline constexpr std::uint32_t kKeyWow64_32Key = 0x0200;
inline constexpr std::uint32_t kDelete = 0x00010000;
inline constexpr std::uint32_t kReadControl = 0x00020000;
inline constexpr std::uint32_t kWriteDac = 0x00040000;
inline constexpr std::uint32_t kWriteOwner = 0x00080000;
inline constexpr std::uint32_t kKeyRead = 0x00020019;   // READ_CONTROL | query | enumerate | notify
inline constexpr std::uint32_t kKeyWrite = 0x00020006;  // READ_CONTROL | set | create subkey
inline constexpr std::uint32_t kKeyAllAccess = 0x000F003F;
inline constexpr std::uint32_t kMaximumAllowed = 0x02000000;
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericExecute = 0x20000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kGenericRead = 0x80000000;

// RegOpenKeyEx and RegCreateKeyEx options.
inline constexpr std::uint32_t kRegOptionNonVolatile = 0x0;
inline constexpr std::uint32_t kRegOptionCreateLink = 0x2;
inline constexpr std::uint32_t kRegOptionOpenLink = 0x8;

// The value that names a registry link's target.
inline constexpr char16_t kSymbolicLinkValueName[] = u"SymbolicLinkValue";

// RegCreateKeyEx dispositions.
inline constexpr std::uint32_t kRegCreatedNewKey = 1;
inline constexpr std::uint32_t kRegOpenedExistingKey = 2;

// Security information flags and the SDDL revision.
inline constexpr std::uint32_t kOwnerSecurityInformation = 1;
inline constexpr std::uint32_t kGroupSecurityInformation = 2;
inline constexpr std::uint32_t kDaclSecurityInformation = 4;
inline constexpr std::uint32_t kSddlRevision1 = 1;

// COM class contexts and storage mode.
inline constexpr std::uint32_t kClsctxAll = 0x17;
inline constexpr std::uint32_t kStgmRead = 0;
inline constexpr std::uint32_t kCoinitMultithreaded = 0x0;
inline constexpr std::uint32_t kCoinitApartmentThreaded = 0x2;

// Device API.
inline constexpr std::uint32_t kERender = 0;
inline constexpr std::uint32_t kECapture = 1;
inline constexpr std::uint32_t kDeviceStateActive = 0x1;
inline constexpr std::uint32_t kDeviceStateDisabled = 0x2;
inline constexpr std::uint32_t kDeviceStateNotPresent = 0x4;
inline constexpr std::uint32_t kDeviceStateUnplugged = 0x8;
inline constexpr std::uint32_t kDeviceStateMaskAll = 0xF;

// PROPVARIANT type tags.
inline constexpr std::uint16_t kVtEmpty = 0;
inline constexpr std::uint16_t kVtI4 = 3;
inline constexpr std::uint16_t kVtBool = 11;
inline constexpr std::uint16_t kVtUi4 = 19;
inline constexpr std::uint16_t kVtLpwstr = 31;
inline constexpr std::uint16_t kVtBlob = 65;

}  // namespace vexlo
