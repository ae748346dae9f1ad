#pragma once

// Windows only: what the tool writes to a console goes there as UTF-16.

#include <functional>
#include <memory>
#include <streambuf>
#include <string_view>

namespace vexlo::tool {

// Takes UTF-16 text; false when it could not be written.
using Utf16Writer = std::function<bool(std::wstring_view)>;

// A stream buffer that takes UTF-8 and hands it to `write` as UTF-16, on
// flush and whenever enough has gathered; a UTF-8 sequence cut at the end
// of what was written so far waits for its rest.
std::unique_ptr<std::streambuf> MakeUtf16Buffer(Utf16Writer write);

}  // namespace vexlo::tool
