#pragma once

// The shared read helpers every registry reader of the library uses. Each
// queries through the platform it is given.

#include <cstdint>

#include "platform/platform.h"

namespace vexlo {

// Reads a REG_DWORD: queries with a 4-byte buffer. The query's status is the
// result; a successful query of another type gives ERROR_INVALID_DATA.
Status ReadDword(Platform& platform, Hkey key, const char16_t* valueName, std::uint32_t* value);

// Reads a REG_SZ or REG_EXPAND_SZ into buffer, offering *length characters
// (*length * 2 bytes). *length is set to 0 first and, on success, to the
// number of characters read including the terminator. A failing query returns
// its status; another type, an odd byte count or data whose last character is
// not 0 gives ERROR_INVALID_DATA. Zero bytes of data give an empty string.
// Environment references are not expanded.
Status ReadString(Platform& platform, Hkey key, const char16_t* valueName, char16_t* buffer,
                  std::uint32_t* length);

}  // namespace vexlo
