#pragma once

#include <cstdint>
#include <string>

namespace vexlo::tool {

// The platform's symbolic name for a last-error value, which holds either a
// Win32 error code or an HRESULT: "ERROR_ACCESS_DENIED", "CO_E_NOTINITIALIZED",
// "HRESULT_FROM_WIN32(ERROR_KEY_DELETED)". Empty when the code has no name we
// know.
std::string LastErrorName(std::uint32_t code);

// "0x00000005 (5) ERROR_ACCESS_DENIED"; the name is left out when there is
// none. The decimal is the unsigned 32-bit value, as GetLastError returns it.
std::string DescribeLastError(std::uint32_t code);

}  // namespace vexlo::tool
