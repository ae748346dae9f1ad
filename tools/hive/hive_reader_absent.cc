// Builds without hivex (Windows): hive files are recognised, not read.

#include "tools/hive/hive_reader.h"

namespace vexlo {

HiveReadResult ReadHive(std::string_view, std::string_view fileName, std::u16string_view,
                        const RegEditConsumer&) {
  HiveReadResult result;
  result.error = std::string(fileName) +
                 ": a registry hive file; reading hive files needs the Linux build of "
                 "vexlo-endpoints (it reads them with hivex)";
  return result;
}

}  // namespace vexlo
