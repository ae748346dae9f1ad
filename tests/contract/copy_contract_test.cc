// Copying the defaults into an endpoint's settings on every backend: long
// names and large data are copied whatever the registry's value order (Wine
// enumerates by name, Windows in the order written), and a large value the
// destination holds is kept.

#include <string>
#include <vector>

#include "contract_fixture.h"
#include "settings/seeding.h"

namespace vexlo::contract {
namespace {

using Bytes = std::vector<std::uint8_t>;

class CopyContract : public ContractTest {
 protected:
  // The value's type and data, or nothing when the query does not succeed.
  bool Read(Hkey key, const std::u16string& name, std::uint32_t* type, Bytes* data) {
    std::uint32_t size = 0;
    if (platform().RegQueryValueEx(key, name.c_str(), type, nullptr, &size) != kErrorSuccess) {
      return false;
    }
    data->assign(size, 0);
    return platform().RegQueryValueEx(key, name.c_str(), type, data->data(), &size) ==
               kErrorSuccess &&
           size == data->size();
  }

  std::size_t ValueCount(Hkey key) {
    std::vector<char16_t> name(16384);
    std::size_t count = 0;
    for (std::uint32_t index = 0;; ++index) {
      std::uint32_t length = static_cast<std::uint32_t>(name.size());
      if (platform().RegEnumValue(key, index, name.data(), &length, nullptr, nullptr, nullptr) !=
          kErrorSuccess) {
        return count;
      }
      ++count;
    }
  }
};
VEXLO_CONTRACT_SUITE(CopyContract);

TEST_P(CopyContract, EveryMissingValueIsCopiedWhateverItsSize) {
  struct Value {
    std::u16string name;
    std::uint32_t type;
    Bytes data;
  };
  const std::vector<Value> defaults = {
      {u"Zeta", kRegDword, {1, 0, 0, 0}},
      {u"Big", kRegBinary, Bytes(1025, 0x42)},
      {std::u16string(300, u'N'), kRegDword, {3, 0, 0, 0}},
      {std::u16string(16383, u'L'), kRegSz, Utf16Bytes(u"longest name", true)},
      {u"Table", kRegBinary, Bytes(64 * 1024 + 1, 0x7A)},
      {u"Curve", kRegBinary, {1, 2}},
      {u"Alpha", kRegDword, {2, 0, 0, 0}},
  };
  const Value held = {u"Curve", kRegBinary, Bytes(4096, 0x43)};

  UniqueHkey source = CreateKey(scratch(), u"Source");
  UniqueHkey destination = CreateKey(scratch(), u"Destination");
  for (const Value& v : defaults) SetBytes(source.get(), v.name, v.type, v.data);
  SetBytes(destination.get(), held.name, held.type, held.data);

  EXPECT_TRUE(CopyMissingValues(platform(), destination.get(), source.get()));

  EXPECT_EQ(ValueCount(destination.get()), defaults.size());
  for (const Value& v : defaults) {
    const Value& expected = v.name == held.name ? held : v;
    SCOPED_TRACE(ToNarrow(v.name.substr(0, 20)) + " (" + std::to_string(v.name.size()) +
                 " characters)");
    std::uint32_t type = kRegNone;
    Bytes data;
    ASSERT_TRUE(Read(destination.get(), v.name, &type, &data));
    EXPECT_EQ(type, expected.type);
    EXPECT_EQ(data, expected.data);
  }
}

}  // namespace
}  // namespace vexlo::contract
