/*
 * Reads this computer's registry keys into an emulated machine, either to leave them there for the
 * caller or to write them out as a .reg snapshot. The snapshot depends on its order of steps:
 * read, export the keys, take out what .reg text cannot hold, render, put comments below the first
 * line, encode, write. What was taken out travels along as a list, so that the file and the error
 * stream can both name it.
 */
#include "collect.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "ids/known_ids.h"
#include "ids/utf.h"
#include "live_machine.h"
#include "report_text.h"
#include "tool.h"
#include "tool_version.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::tool {

namespace {

constexpr char kDeviceStateValue[] = "DeviceState";

// Render subkeys with a DeviceState: the endpoints, as the tool counts them.
std::size_t EndpointCount(const std::vector<RegKeyImage>& keys) {
  const std::u16string render = kRenderEndpointsPath;
  std::size_t count = 0;
  for (const RegKeyImage& key : keys) {
    // Only direct children of the render key pass. With R for its path, R\{id} is counted, R
    // itself is too short, and R\{id}\Properties has another backslash after R's own and is
    // skipped.
    if (key.path.size() <= render.size() + 1 || !InSubtree(key.path, render) ||
        key.path.find(u'\\', render.size() + 1) != std::u16string::npos) {
      continue;
    }
    for (const RegValueImage& v : key.values) {
      // The first match ends the search, so a key counts once at most; the value's type and data
      // play no part.
      if (RegistryNameEqual(v.name, Utf16(kDeviceStateValue))) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// Takes out what .reg text cannot hold (a name with a NUL or a line break),
// each as "KEY" or "KEY\"VALUE"", so that the file states nothing else than
// the machine.
std::vector<std::u16string> LeaveOutUnwritable(std::vector<RegKeyImage>* keys) {
  std::vector<std::u16string> leftOut;
  std::vector<RegKeyImage> kept;
  kept.reserve(keys->size());
  for (RegKeyImage& key : *keys) {
    if (!RegTextCanHold(key.path)) {
      // A key below one left out was left out with it.
      bool below = false;
      // This relies on a parent standing before its children in *keys; a child met first would be
      // listed as well as its parent.
      for (const std::u16string& gone : leftOut) below = below || InSubtree(key.path, gone);
      if (!below) leftOut.push_back(key.path);
      continue;
    }
    std::vector<RegValueImage> values;
    for (RegValueImage& v : key.values) {
      if (RegTextCanHold(v.name)) {
        values.push_back(std::move(v));
      } else {
        leftOut.push_back(key.path + u"\\\"" + v.name + u"\"");
      }
    }
    // The writable values were moved out one by one, so the key takes the new list. A key that
    // loses all its values is still kept.
    key.values = std::move(values);
    kept.push_back(std::move(key));
  }
  *keys = std::move(kept);
  return leftOut;
}

// The comment lines below the header: what the file is and how to read it.
std::string Comments(const LiveReadResult& read, const std::vector<std::u16string>& leftOut) {
  std::string text =
      "\n; Collected by vexlo-endpoints " VEXLO_ENDPOINTS_VERSION
      " from a running machine: the render endpoints,\n"
      "; HKLM\\SOFTWARE\\Vexlo Labs, HKLM\\SOFTWARE\\IDT and HKLM\\SOFTWARE\\Wow6432Node\\Vexlo "
      "Labs, each key\n"
      "; with its access list where the collecting user could read it (\"; security:\" "
      "lines).\n"
      "; Read it with: vexlo-endpoints --machine FILE endpoints --wide\n";
  for (const LiveUnreadable& u : read.unreadable) {
    text += "; not read: " + UnreadableSentence(u) + "\n";
  }
  for (const std::u16string& name : leftOut) {
    text += "; left out: HKEY_LOCAL_MACHINE\\" + Printable(name, false) +
            ": its name holds a NUL or a line break, which .reg text cannot hold\n";
  }
  return text;
}

}  // namespace

bool LoadLiveMachine(std::ostream& err, EmulatedMachine* machine) {
  const LiveReadResult read = ReadLiveMachine(machine);
  if (!read.supported) return false;
  TellUnreadable(read, err);
  return true;
}

int Collect(const Options& options, std::ostream& out, std::ostream& err) {
  EmulatedMachine machine;
  machine.SetCallLog(false);
  const LiveReadResult read = ReadLiveMachine(&machine);
  TellUnreadable(read, err);
  std::vector<RegKeyImage> keys = machine.ExportWithOwnDescriptors();
  // Has to run before WriteRegText, which would otherwise meet these names. It shortens `keys` in
  // place, so the totals told at the end cover only what was written.
  const std::vector<std::u16string> leftOut = LeaveOutUnwritable(&keys);
  std::vector<std::u16string> unwritable;
  std::vector<RegLinkUnwritable> unwritableLinks;
  std::string text = WriteRegText(keys, &unwritable, &unwritableLinks);
  // Whatever the writer still cannot hold stops the run before any output is written. The message
  // names a single key: the first unwritable one, or the first link when there is no such key.
  if (!unwritable.empty() || !unwritableLinks.empty()) {
    err << "vexlo-endpoints: " << options.collectFile
        << ": a .reg file cannot hold the key HKEY_LOCAL_MACHINE\\"
        << Printable(unwritable.empty() ? unwritableLinks.front().path : unwritable.front(), false)
        << " as it is; nothing written\n";
    return kExitUsage;
  }
  // For "H\nrest" headerEnd is 2, which gives "H\n", the comments, then "rest". The comments open
  // with a line break of their own, hence the blank line after the header. Were there no line
  // break at all, npos + 1 would wrap to 0 and the comments would come first.
  const std::size_t headerEnd = text.find('\n') + 1;
  text = text.substr(0, headerEnd) + Comments(read, leftOut) + text.substr(headerEnd);
  // Encoding comes last because the search and the splice above work on the text before it is
  // widened to UTF-16.
  if (EncodingFor(options, options.collectFile) == RegEncoding::kUtf16Le) {
    text = RegTextAsUtf16Le(text);
  }
  std::string error;
  if (!WriteOutputs({{options.collectFile, std::move(text)}}, out, &error)) {
    err << "vexlo-endpoints: " << error << "\n";
    return kExitUsage;
  }
  for (const std::u16string& name : leftOut) {
    err << "vexlo-endpoints: collect: left out HKEY_LOCAL_MACHINE\\" << Printable(name, false)
        << ": its name holds a NUL or a line break, which .reg text cannot hold\n";
  }
  err << "collect: wrote " << options.collectFile << ": " << keys.size() << " keys, "
      << EndpointCount(keys) << " render endpoints, the product root "
      << (machine.KeyExists(kProductRootPath) ? "present" : "absent") << ", "
      << read.unreadable.size() << " keys not (wholly) readable"
      << (read.unreadable.empty() ? "" : " (above)") << "\n";
  err << "collect: send it to support, who run: vexlo-endpoints --machine \"" << options.collectFile
      << "\" endpoints --wide   (or --json endpoints; initialize shows "
      << "what the installer would do)\n";
  return kExitOk;
}

}  // namespace vexlo::tool
