#pragma once

// The scenario machines of tests/scenarios/data, built into the test program.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::test {

struct ScenarioFile {
  const char* name;  // file name, e.g. "laptop.before.reg"
  const char* bytes;
  std::size_t size;
};

const std::vector<ScenarioFile>& ScenarioFiles();

// The bytes of the named file; empty when there is none.
inline std::string_view ScenarioText(std::string_view name) {
  for (const ScenarioFile& f : ScenarioFiles()) {
    if (name == f.name) return std::string_view(f.bytes, f.size);
  }
  return {};
}

}  // namespace vexlo::test
