/*
 * Turns a last-error value into readable text by looking it up in two constant tables, one of
 * Win32 codes and one of failure HRESULTs. LastErrorName picks the table and the form of the name,
 * and DescribeLastError puts the number in hex and decimal before it. A code found in neither
 * table gives an empty name, so the number still gets printed.
 */
#include "error_names.h"

#include <cstdio>
#include <iterator>

namespace vexlo::tool {

namespace {

struct NamedCode {
  std::uint32_t code;
  const char* name;
};

// The codes the library and the platform it runs on can leave behind.
constexpr NamedCode kWin32Names[] = {
    {0, "ERROR_SUCCESS"},
    {1, "ERROR_INVALID_FUNCTION"},
    {2, "ERROR_FILE_NOT_FOUND"},
    {3, "ERROR_PATH_NOT_FOUND"},
    {5, "ERROR_ACCESS_DENIED"},
    {6, "ERROR_INVALID_HANDLE"},
    {8, "ERROR_NOT_ENOUGH_MEMORY"},
    {13, "ERROR_INVALID_DATA"},
    {14, "ERROR_OUTOFMEMORY"},
    {87, "ERROR_INVALID_PARAMETER"},
    {122, "ERROR_INSUFFICIENT_BUFFER"},
    {161, "ERROR_BAD_PATHNAME"},
    {234, "ERROR_MORE_DATA"},
    {259, "ERROR_NO_MORE_ITEMS"},
    {681, "ERROR_STOPPED_ON_SYMLINK"},
    {1010, "ERROR_BADKEY"},
    {1011, "ERROR_CANTOPEN"},
    {1012, "ERROR_CANTREAD"},
    {1013, "ERROR_CANTWRITE"},
    {1018, "ERROR_KEY_DELETED"},
    {1168, "ERROR_NOT_FOUND"},
    {1336, "ERROR_INVALID_ACL"},
    {1337, "ERROR_INVALID_SID"},
    {1338, "ERROR_INVALID_SECURITY_DESCR"},
    {1450, "ERROR_NO_SYSTEM_RESOURCES"},
};

// Failure HRESULTs with names of their own; they win over the
// HRESULT_FROM_WIN32 form. Success HRESULTs are not listed: a last-error value
// below 0x80000000 is a Win32 code.
constexpr NamedCode kHResultNames[] = {
    {0x80004001u, "E_NOTIMPL"},
    {0x80004002u, "E_NOINTERFACE"},
    {0x80004003u, "E_POINTER"},
    {0x80004004u, "E_ABORT"},
    {0x80004005u, "E_FAIL"},
    {0x8000FFFFu, "E_UNEXPECTED"},
    {0x80070005u, "E_ACCESSDENIED"},
    {0x80070006u, "E_HANDLE"},
    {0x8007000Eu, "E_OUTOFMEMORY"},
    {0x80070057u, "E_INVALIDARG"},
    {0x800401F0u, "CO_E_NOTINITIALIZED"},
    {0x80010106u, "RPC_E_CHANGED_MODE"},
    {0x80040154u, "REGDB_E_CLASSNOTREG"},
    {0x80040110u, "CLASS_E_NOAGGREGATION"},
};

// Scans from begin up to, not including, end, so the tables need no sorting; nullptr means no
// entry matched.
const char* Find(const NamedCode* begin, const NamedCode* end, std::uint32_t code) {
  for (const NamedCode* it = begin; it != end; ++it) {
    if (it->code == code) return it->name;
  }
  return nullptr;
}

}  // namespace

std::string LastErrorName(std::uint32_t code) {
  // Must run before the facility test below: 0x80070005 also has the Win32 form, and would
  // otherwise come out as HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED).
  if (const char* name = Find(std::begin(kHResultNames), std::end(kHResultNames), code)) {
    return name;
  }
  // The high half marks the wrapper and the low 16 bits are the code: 0x800703F3 gives 0x3F3,
  // which is 1011, so HRESULT_FROM_WIN32(ERROR_CANTOPEN).
  if ((code & 0xFFFF0000u) == 0x80070000u) {
    // FACILITY_WIN32: a Win32 code carried as an HRESULT.
    const char* name = Find(std::begin(kWin32Names), std::end(kWin32Names), code & 0xFFFFu);
    if (name == nullptr) return {};
    return std::string("HRESULT_FROM_WIN32(") + name + ")";
  }
  if (const char* name = Find(std::begin(kWin32Names), std::end(kWin32Names), code)) {
    return name;
  }
  return {};
}

std::string DescribeLastError(std::uint32_t code) {
  // The text needs 11 bytes: "0x", eight digits and the terminator.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  std::string text = std::string(hex) + " (" + std::to_string(code) + ")";
  const std::string name = LastErrorName(code);
  // The space is added with the name, so an unnamed code ends at the closing parenthesis.
  if (!name.empty()) text += " " + name;
  return text;
}

}  // namespace vexlo::tool
