// Seeds for hive_machine_fuzzer, made when the fuzzing runs rather than kept:
// each .reg file given becomes a hive of the same name in OUTDIR (see
// tests/hive/hive_builder.h; needs hivexregedit). A key holding a hex(6)
// "SymbolicLinkValue" gets the hive's link flag (BuildHive), and each U+2400
// (SYMBOL FOR NULL) in a key or value name becomes the NUL that .reg text
// cannot hold.
//
//   make_hive_seeds OUTDIR FILE.reg...

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hive/hive_builder.h"
#include "ids/guid_text.h"
#include "ids/utf.h"
#include "tools/regtext/reg_text.h"

namespace {

constexpr char16_t kNulStandIn = 0x2400;

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The UTF-16 units of the name `length` bytes long at `at` with every
// stand-in as 0; false when the name is not stored as UTF-16 there.
bool PatchName(std::string* hive, std::size_t at, std::size_t length) {
  if (at + length > hive->size() || length % 2 != 0) return false;
  for (std::size_t i = at; i < at + length; i += 2) {
    const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>((*hive)[i]) |
                                                static_cast<unsigned char>((*hive)[i + 1]) << 8);
    if (unit == kNulStandIn) (*hive)[i] = (*hive)[i + 1] = '\0';
  }
  return true;
}

std::size_t Get16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) |
         static_cast<std::size_t>(static_cast<unsigned char>(s[at + 1])) << 8;
}

// Puts the NULs in place of their stand-ins in the names of the hive at
// `path`, made from `text`.
bool PutNuls(const std::string& text, const std::string& path, std::string* error) {
  const vexlo::RegParseResult parsed = vexlo::ParseRegText(text, path);
  std::vector<vexlo::RegKeyImage> keys;
  vexlo::ApplyRegEdits(parsed.edits, &keys);
  // Every record is found before any name changes: hivex finds them by name.
  std::vector<std::size_t> nodes;
  std::vector<std::size_t> values;
  for (const vexlo::RegKeyImage& key : keys) {
    if (vexlo::AsciiUpper(key.path.substr(0, 9)) != u"SOFTWARE\\") continue;
    const std::string below = vexlo::Utf8(key.path.substr(9));
    const std::size_t slash = key.path.rfind(u'\\');
    if (key.path.find(kNulStandIn, slash) != std::u16string::npos) {
      nodes.push_back(vexlo::test::KeyNodeOffset(path, below));
      if (nodes.back() == 0) *error = "no key " + below;
    }
    for (const vexlo::RegValueImage& v : key.values) {
      if (v.name.find(kNulStandIn) == std::u16string::npos) continue;
      values.push_back(vexlo::test::ValueRecordOffset(path, below, vexlo::Utf8(v.name)));
      if (values.back() == 0) *error = "no value " + vexlo::Utf8(v.name) + " in " + below;
    }
  }
  if (!error->empty()) return false;
  std::string hive;
  if (!ReadFile(path, &hive)) {
    *error = "cannot read " + path;
    return false;
  }
  // nk: the name's length at 72, the name at 76; vk: at 2 and 20 (after the
  // cell's size).
  for (std::size_t node : nodes) {
    if (!PatchName(&hive, node + 4 + 76, Get16(hive, node + 4 + 72))) *error = "a key name";
  }
  for (std::size_t vk : values) {
    if (!PatchName(&hive, vk + 4 + 20, Get16(hive, vk + 4 + 2))) *error = "a value name";
  }
  if (!error->empty()) {
    *error += " with U+2400 is not stored as UTF-16";
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(hive.data(), static_cast<std::streamsize>(hive.size()));
  if (!out.good()) *error = "cannot write " + path;
  return out.good();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTDIR FILE.reg...\n", argv[0]);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    name = std::string(argv[1]) + "/" + name.substr(0, name.rfind('.')) + ".hiv";
    std::string error;
    if (!vexlo::test::BuildHive(text, name, &error) || !PutNuls(text, name, &error)) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
      return 1;
    }
  }
  return 0;
}
