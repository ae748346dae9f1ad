#pragma once

// A hostile user racing a pass: a platform that forwards every call to an
// emulated machine and, once, right after the call it watches for, replaces a
// key by a registry link in that machine (the key deleted with everything
// below it, and made anew as a link to another key), as a key's creator may
// between two calls of an elevated pass. A pass that tested a key and then
// uses it by another handle, or by its name, would use the link's target.

#include <string>
#include <string_view>
#include <utility>

#include "ids/guid_text.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/forwarding_platform.h"
#include "support/link_builders.h"

namespace vexlo::test {

class SwappingPlatform final : public ForwardingPlatform {
 public:
  struct Swap {
    std::string afterOperation;  // as the machine's call log names it
    std::u16string afterPath;    // the call's logged path, compared without regard to case
    std::u16string key;          // what becomes a link, below HKLM
    std::u16string target;       // where it points, below HKLM
    // The key is a link already, made without a target (a key's creator may
    // make one and name the target later): the swap only sets the target,
    // and the key stays the one the pass holds handles on.
    bool targetOnly = false;
    // Which matching call the swap follows (1: the first).
    int occurrence = 1;
  };

  SwappingPlatform(EmulatedMachine& machine, Swap swap)
      : ForwardingPlatform(machine), machine_(machine), swap_(std::move(swap)) {}

  bool swapped() const { return swapped_; }

  Status RegOpenKeyEx(Hkey key, const char16_t* subKey, std::uint32_t options, std::uint32_t access,
                      Hkey* result) override {
    return After(ForwardingPlatform::RegOpenKeyEx(key, subKey, options, access, result));
  }
  Status RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t reserved,
                        const char16_t* keyClass, std::uint32_t options, std::uint32_t access,
                        const void* securityAttributes, Hkey* result,
                        std::uint32_t* disposition) override {
    return After(ForwardingPlatform::RegCreateKeyEx(
        key, subKey, reserved, keyClass, options, access, securityAttributes, result, disposition));
  }
  Status RegQueryValueEx(Hkey key, const char16_t* valueName, std::uint32_t* type,
                         std::uint8_t* data, std::uint32_t* dataSize) override {
    return After(ForwardingPlatform::RegQueryValueEx(key, valueName, type, data, dataSize));
  }
  Status RegEnumKeyEx(Hkey key, std::uint32_t index, char16_t* name, std::uint32_t* nameLength,
                      FileTime* lastWriteTime) override {
    return After(ForwardingPlatform::RegEnumKeyEx(key, index, name, nameLength, lastWriteTime));
  }
  Status RegEnumValue(Hkey key, std::uint32_t index, char16_t* valueName,
                      std::uint32_t* valueNameLength, std::uint32_t* type, std::uint8_t* data,
                      std::uint32_t* dataSize) override {
    return After(ForwardingPlatform::RegEnumValue(key, index, valueName, valueNameLength, type,
                                                  data, dataSize));
  }

 private:
  // Swaps once the machine has logged the call watched for.
  Status After(Status status) {
    if (swapped_ || machine_.Calls().empty()) return status;
    const EmulatedMachine::Call& call = machine_.Calls().back();
    if (call.operation != swap_.afterOperation ||
        AsciiLower(call.path) != AsciiLower(swap_.afterPath)) {
      return status;
    }
    if (++seen_ < swap_.occurrence) return status;
    swapped_ = true;
    if (swap_.targetOnly) {
      machine_.SetValue(swap_.key, kSymbolicLinkValueName, kRegLink,
                        LinkData(NtPath(swap_.target)));
      return status;
    }
    machine_.DeleteKey(swap_.key);
    MakeLink(machine_, swap_.key, swap_.target);
    return status;
  }

  EmulatedMachine& machine_;
  Swap swap_;
  bool swapped_ = false;
  int seen_ = 0;
};

}  // namespace vexlo::test
