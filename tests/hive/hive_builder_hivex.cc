/*
 * Turns .reg text into a hive file on disk and finds records in it. BuildHive runs the text
 * through an EmulatedMachine, whose export gives the keys and their descriptors, writes the
 * minimal hive and lets hivexregedit merge the keys in. Security cells and link flags are then
 * patched into the file's bytes at offsets that KeyNodeOffset looks up, so the merge has to come
 * first.
 */
#include <hivex.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "hive/hive_builder.h"
#include "ids/guid_text.h"
#include "ids/utf.h"
#include "platform/emulated/emulated_machine.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::test {

namespace {

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

}  // namespace

// hivex's node handles are the records' file offsets, so the result outlives hivex_close. An empty
// keyPath yields no part and leaves the root; a missing key makes the handle 0 and ends the walk.
std::size_t KeyNodeOffset(const std::string& hivePath, const std::string& keyPath) {
  hive_h* h = hivex_open(hivePath.c_str(), 0);
  if (h == nullptr) return 0;
  hive_node_h node = hivex_root(h);
  std::stringstream parts(keyPath);
  std::string part;
  while (node != 0 && std::getline(parts, part, '\\'))
    node = hivex_node_get_child(h, node, part.c_str());
  hivex_close(h);
  return node;
}

std::size_t ValueRecordOffset(const std::string& hivePath, const std::string& keyPath,
                              const std::string& name) {
  const std::size_t node = KeyNodeOffset(hivePath, keyPath);
  if (node == 0) return 0;
  hive_h* h = hivex_open(hivePath.c_str(), 0);
  if (h == nullptr) return 0;
  const hive_value_h value = hivex_node_get_value(h, node, name.c_str());
  hivex_close(h);
  return value;
}

// Exporting from a machine rather than echoing the text supplies the parent keys that the text
// left out.
std::string RegTextForHivex(std::string_view regText) {
  EmulatedMachine machine;
  const RegParseResult parsed = ParseRegText(regText, "recipe.reg");
  machine.Apply(parsed.edits);
  std::vector<RegKeyImage> keys;
  for (RegKeyImage& key : machine.Export()) {
    // The prefix is eight letters and a backslash, so SOFTWARE itself is dropped too: it is the
    // hive's root.
    if (key.path.size() < 9 || AsciiUpper(key.path.substr(0, 9)) != u"SOFTWARE\\") continue;
    key.sddl.clear();
    keys.push_back(std::move(key));
  }
  return WriteRegText(keys);
}

bool BuildHive(std::string_view regText, const std::string& path, std::string* error) {
  EmulatedMachine machine;
  const RegParseResult parsed = ParseRegText(regText, "recipe.reg");
  if (parsed.error) {
    *error = parsed.error->Message();
    return false;
  }
  machine.Apply(parsed.edits);
  // The links as the text states them (the key lists of the .reg module keep
  // the flag whatever the machine makes of it).
  std::vector<RegKeyImage> textKeys;
  ApplyRegEdits(parsed.edits, &textKeys);
  std::vector<std::string> links;
  for (const RegKeyImage& key : textKeys) {
    // For a path under nine units substr(0, 9) is the whole path and cannot match, so substr(9) is
    // reached just for keys below SOFTWARE.
    if (key.link && AsciiUpper(key.path.substr(0, 9)) == u"SOFTWARE\\") {
      links.push_back(Utf8(key.path.substr(9)));
    }
  }
  std::u16string rootSddl = u"O:BAG:SYD:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";
  std::vector<std::pair<std::string, std::u16string>> ownSecurity;
  for (const RegKeyImage& key : machine.Export()) {
    if (key.sddl.empty()) continue;
    if (AsciiUpper(key.path) == u"SOFTWARE") {
      rootSddl = key.sddl;
    } else if (AsciiUpper(key.path.substr(0, 9)) == u"SOFTWARE\\") {
      ownSecurity.emplace_back(Utf8(key.path.substr(9)), key.sddl);
    }
  }
  if (!WriteFile(path, MinimalHive(rootSddl))) {
    *error = "cannot write " + path;
    return false;
  }
  const std::string reg = path + ".reg";
  const std::string log = path + ".log";
  if (!WriteFile(reg, RegTextForHivex(regText))) {
    *error = "cannot write " + reg;
    return false;
  }
  // The prefix is stripped from the keys, so SOFTWARE\A lands as A below the hive's root.
  const std::string command = "hivexregedit --merge '" + path +
                              "' --prefix 'HKEY_LOCAL_MACHINE\\SOFTWARE' '" + reg + "' >'" + log +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  std::remove(reg.c_str());
  // Both helper files are removed before the status is tested, so a failed merge does not leave
  // them behind, and its messages are already in memory.
  std::string messages;
  ReadFile(log, &messages);
  std::remove(log.c_str());
  if (status != 0) {
    *error = "hivexregedit failed (" + std::to_string(status) + "): " + messages;
    return false;
  }
  for (const auto& [key, sddl] : ownSecurity) {
    // Looked up anew in the file for each key, so a patch has to be on disk before the next one
    // starts. hivex must also be able to open the patched file, which depends on the bins' size
    // and checksum that GiveKeySecurityCell renews.
    const std::size_t node = KeyNodeOffset(path, key);
    std::string hive;
    if (node == 0 || !ReadFile(path, &hive)) {
      *error = "no key " + key + " in " + path;
      return false;
    }
    if (!GiveKeySecurityCell(&hive, node, sddl) || !WriteFile(path, hive)) {
      *error = "cannot give " + key + " its own security cell";
      return false;
    }
  }
  for (const std::string& key : links) {
    const std::size_t node = KeyNodeOffset(path, key);
    std::string hive;
    if (node == 0 || !ReadFile(path, &hive)) {
      *error = "no key " + key + " in " + path;
      return false;
    }
    SetKeyLinkFlag(&hive, node, true);
    if (!WriteFile(path, hive)) {
      *error = "cannot write " + path;
      return false;
    }
  }
  return true;
}

}  // namespace vexlo::test
