// The .reg reader on arbitrary bytes, and the writers against it.
//
// Input: a snapshot, optionally followed by a line "~~~" and a second
// snapshot applied on top of it. Whatever the reader accepts must survive
// the writers: the whole machine written out reads back to the same machine
// (its key descriptors included), and the diff between the first machine and the combined one,
// imported into the first, gives the combined one (names compared as the registry compares them).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "ids/guid_text.h"
#include "platform/emulated/emulated_machine.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::fuzz {
namespace {

// Names that .reg text cannot carry, and keys whose link it cannot state (see
// WriteRegText), are left out of the round trips.
bool AllWritable(const std::vector<RegKeyImage>& keys) {
  std::vector<std::u16string> names;
  std::vector<RegLinkUnwritable> links;
  WriteRegText(keys, &names, &links);
  return names.empty() && links.empty();
}

std::string Show(const std::vector<RegKeyImage>& keys) { return WriteRegText(keys); }

enum class Names { kExact, kAnyCase };

bool SameName(std::u16string_view a, std::u16string_view b, Names names) {
  return names == Names::kExact ? a == b : RegistryNameEqual(a, b);
}

void CheckSame(const std::vector<RegKeyImage>& want, const std::vector<RegKeyImage>& got,
               Names names, const char* what) {
  bool same = want.size() == got.size();
  for (std::size_t i = 0; same && i < want.size(); ++i) {
    const RegKeyImage& a = want[i];
    const RegKeyImage& b = got[i];
    same = SameName(a.path, b.path, names) && a.values.size() == b.values.size();
    // Descriptors travel in "; security:" comments and come back with them.
    same = same && a.sddl == b.sddl && a.link == b.link;
    for (std::size_t j = 0; same && j < a.values.size(); ++j) {
      same = SameName(a.values[j].name, b.values[j].name, names) &&
             a.values[j].type == b.values[j].type && a.values[j].data == b.values[j].data;
    }
  }
  VEXLO_FUZZ_CHECK(same,
                   std::string(what) + ":\n--- expected\n" + Show(want) + "--- got\n" + Show(got));
}

std::vector<RegEdit> MustParse(const std::string& text, const char* what) {
  RegParseResult parsed = ParseRegText(text, what);
  VEXLO_FUZZ_CHECK(!parsed.error, std::string(what) + " does not read back: " +
                                      parsed.error->Message() + "\n" + text);
  return std::move(parsed.edits);
}

}  // namespace
}  // namespace vexlo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexlo;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kSeparator = "\n~~~\n";
  const std::size_t split = input.find(kSeparator);
  const std::string_view first = input.substr(0, split);
  const std::string_view second = split == std::string_view::npos
                                      ? std::string_view()
                                      : input.substr(split + kSeparator.size());

  const RegParseResult a = ParseRegText(first, "a.reg");
  // Read in batches into a machine, as the host tool loads a snapshot: the
  // same error, or the same machine.
  EmulatedMachine streamed;
  const RegParseResult s = ParseRegText(
      first, "a.reg", [&](std::vector<RegEdit>&& edits) { streamed.Apply(std::move(edits)); });
  VEXLO_FUZZ_CHECK(s.error.has_value() == a.error.has_value(), "batches judged the file otherwise");
  if (a.error) {
    VEXLO_FUZZ_CHECK(a.edits.empty(), "a rejected file gave edits");
    VEXLO_FUZZ_CHECK(a.error->line >= 1, "error without a line");
    VEXLO_FUZZ_CHECK(s.error->Message() == a.error->Message(), "batches failed otherwise");
    return 0;
  }
  VEXLO_FUZZ_CHECK(s.warnings == a.warnings, "batches warned otherwise");
  EmulatedMachine machine;
  machine.Apply(a.edits);
  const std::vector<RegKeyImage> before = machine.Export();
  fuzz::CheckSame(before, streamed.Export(), fuzz::Names::kExact, "machine read in batches");
  if (fuzz::AllWritable(before)) {
    EmulatedMachine again;
    again.Apply(fuzz::MustParse(WriteRegText(before), "the written machine"));
    fuzz::CheckSame(before, again.Export(), fuzz::Names::kExact, "whole machine round trip");
  }

  if (split == std::string_view::npos) return 0;
  const RegParseResult b = ParseRegText(second, "b.reg");
  if (b.error) return 0;
  machine.Apply(b.edits);
  const std::vector<RegKeyImage> after = machine.Export();
  if (!fuzz::AllWritable(before) || !fuzz::AllWritable(after)) return 0;
  std::vector<std::u16string> names;
  std::vector<RegLinkUnwritable> links;
  const std::string diff = WriteRegDiff(before, after, &names, &links);
  if (!names.empty() || !links.empty()) return 0;
  EmulatedMachine patched;
  patched.Apply(a.edits);
  patched.Apply(fuzz::MustParse(diff, "the diff"));
  // A diff names keys and values as the registry compares them: a key
  // deleted and made again in another spelling is the same key to it.
  fuzz::CheckSame(after, patched.Export(), fuzz::Names::kAnyCase,
                  "diff imported into the first machine");
  return 0;
}
