#include "platform/registry_read.h"

#include <limits>

namespace vexlo {

Status ReadDword(Platform& platform, Hkey key, const char16_t* valueName, std::uint32_t* value) {
  std::uint32_t type = kRegNone;
  std::uint32_t data = 0;
  std::uint32_t size = sizeof(data);
  const Status status = platform.RegQueryValueEx(key, valueName, &type,
                                                 reinterpret_cast<std::uint8_t*>(&data), &size);
  if (status != kErrorSuccess) return status;
  if (type != kRegDword) return kErrorInvalidData;
  *value = data;
  return kErrorSuccess;
}

Status ReadString(Platform& platform, Hkey key, const char16_t* valueName, char16_t* buffer,
                  std::uint32_t* length) {
  const std::uint32_t offered = *length;
  *length = 0;
  constexpr std::uint32_t kMaxChars = std::numeric_limits<std::uint32_t>::max() / 2;
  std::uint32_t size = (offered > kMaxChars ? kMaxChars : offered) * 2;
  std::uint32_t type = kRegNone;
  const Status status = platform.RegQueryValueEx(key, valueName, &type,
                                                 reinterpret_cast<std::uint8_t*>(buffer), &size);
  if (status != kErrorSuccess) return status;
  if (type != kRegSz && type != kRegExpandSz) return kErrorInvalidData;
  if (buffer != nullptr) {
    if (size == 0) {
      if (offered == 0) return kErrorSuccess;
      buffer[0] = u'\0';
      *length = 1;
      return kErrorSuccess;
    }
    if (size % 2 != 0) return kErrorInvalidData;
    if (buffer[size / 2 - 1] != u'\0') return kErrorInvalidData;
  }
  *length = size / 2;
  return kErrorSuccess;
}

}  // namespace vexlo
