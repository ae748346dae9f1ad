/*
 * Turns an endpoint report and its notes into JSON or a table for people, and narrows both to the
 * endpoints a user picked. Row i of the report belongs to entry i of the notes, so the renderers
 * index the two together and SelectEndpoints moves and cuts them in step. Registry text passes
 * through Printable before it is shown, which keeps control characters and broken UTF-16 out of
 * the output. EndpointNoteText builds the sentence for a note code, and RenderTable wraps it under
 * the endpoint's lines.
 */
#include "report_text.h"

#include <algorithm>
#include <cstdio>

#include "error_names.h"
#include "ids/guid_text.h"
#include "ids/known_ids.h"
#include "ids/utf.h"
#include "root_access.h"
#include "settings/features.h"

namespace vexlo::tool {

namespace {

constexpr std::size_t kTerminalWidth = 120;
constexpr std::size_t kNameWidth = 30;     // names longer than this are cut
// Wins over the terminal's width: with very wide other columns the table runs past kTerminalWidth
// sooner than cut names below 12.
constexpr std::size_t kMinNameWidth = 12;  // ... and shorter still when the table needs it
// Blanks between columns: one in the table that must fit, two in --wide.
constexpr std::size_t kNarrowGap = 1;
constexpr std::size_t kWideGap = 2;
// Three bytes of UTF-8, but one character to DisplayWidth.
constexpr char kEllipsis[] = "\xE2\x80\xA6";

void AppendEscape(char16_t unit, std::string* out) {
  // Holds a backslash, the u, four digits and the NUL: 7 bytes, since a char16_t has at most four
  // hex digits.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(unit));
  out->append(buffer);
}

std::string JsonString(std::u16string_view s) { return "\"" + Printable(s, true) + "\""; }

std::string JsonOptional(const std::optional<std::u16string>& s) {
  return s ? JsonString(*s) : std::string("null");
}

std::string JsonClass(const GuidText& cls) {
  return cls.IsSet() ? JsonString(RenderGuid(cls.guid).text) : "null";
}

// The codes are quoted but not escaped, so they must be plain words without quotes or backslashes.
std::string JsonCodes(const std::vector<const char*>& codes) {
  std::string out = "[";
  for (std::size_t k = 0; k < codes.size(); ++k) {
    out += (k == 0 ? "\"" : ", \"") + std::string(codes[k]) + "\"";
  }
  return out + "]";
}

std::size_t DisplayWidth(const std::string& utf8) {
  // Counts the bytes that start a character by leaving out continuation bytes (10xxxxxx): an e
  // with an acute accent is two bytes and counts as 1.
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The first `width` characters of UTF-8 text, the last one an ellipsis when
// it had to be cut.
std::string Cut(const std::string& utf8, std::size_t width) {
  if (DisplayWidth(utf8) <= width) return utf8;
  std::size_t kept = 0;
  std::size_t i = 0;
  // Leaves one place for the ellipsis: "abcdef" at width 4 keeps three characters and becomes
  // "abc" and the ellipsis. The inner loop takes a character's continuation bytes along, so none
  // is split.
  while (i < utf8.size() && kept + 1 < width) {
    ++i;
    while (i < utf8.size() && (utf8[i] & 0xC0) == 0x80) ++i;
    ++kept;
  }
  return utf8.substr(0, i) + kEllipsis;
}

// No state read gives "-", a state with a name gives the name, and a value without one shows as
// hex so that nothing of it is lost.
std::string StateText(const EndpointRow& r) {
  if (!r.state) return "-";
  if (const char* name = StateName(r.state)) return name;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(*r.state));
  return buffer;
}

std::string Hklm(std::u16string_view path) {
  return "HKEY_LOCAL_MACHINE\\" + Printable(path, false);
}

// "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The last item is joined by "and", earlier ones by a comma: two items give "a and b", three
    // give "a, b and c".
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// "the stream effect slot ({...},5) of FxProperties", naming each slot that
// holds the product.
std::string UnreadSlotsText(const EndpointNotes& n) {
  // A single slot is named in the singular, with its value name in brackets; several share one
  // "slots of FxProperties" at the end.
  if (n.unreadSlots.size() == 1) {
    return std::string("the ") + UnreadSlotName(n.unreadSlots[0]) + " slot (" +
           Printable(FxValueName(n.unreadSlots[0]), false) + ") of FxProperties";
  }
  std::vector<std::string> slots;
  for (const std::int32_t pid : n.unreadSlots) {
    slots.push_back(std::string(UnreadSlotName(pid)) + " (" + Printable(FxValueName(pid), false) +
                    ")");
  }
  return "the " + Listed(slots) + " slots of FxProperties";
}

std::string ProductInUnreadSlotText(const EndpointRow& r, const EndpointNotes& n) {
  if (r.listed) {
    // Listed for another reason: it gets its settings all the same.
    return "the product is also in " + UnreadSlotsText(n) + ", which the passes do not read";
  }
  return "the product is in " + UnreadSlotsText(n) +
         ", which the passes do not read; it may run there, but initialize gives this endpoint "
         "no settings of its own. To have it seeded, set the include flag " +
         Printable(IncludeFlagValueName(), false) + " (a DWORD, 1) in " +
         Hklm(std::u16string(kRenderEndpointsPath) + u"\\" + r.key + u"\\Properties") +
         ", or register the product as its pre-mix (" +
         Printable(RenderPropertyKey(kPkeyFxPreMixClass).text, false) + ") or post-mix (" +
         Printable(RenderPropertyKey(kPkeyFxPostMixClass).text, false) + ") effect";
}

// Needs a settings key and at least one missing feature, which EndpointNoteText checks before the
// call.
std::string MarkedIncompleteText(const EndpointRow& r, const EndpointNotes& n) {
  std::vector<std::string> names;
  for (const std::u16string& name : n.missingFeatureKeys) names.push_back(Printable(name, false));
  // The marker to delete is looked for under the endpoint's identifier below the product root;
  // with an empty identifier the path is the product root itself.
  std::u16string endpointKey = kProductRootPath;
  if (!r.endpointId.text.empty()) endpointKey += u"\\" + r.endpointId.text.str();
  return "it is marked initialised, but its settings key " + Hklm(*r.settingsKey) +
         " lacks the feature " + (names.size() == 1 ? "key " : "keys ") + Listed(names) + " (" +
         std::to_string(names.size()) + " of " + std::to_string(kFeatureSeedList.size()) +
         "); initialize leaves a marked endpoint as it is. Remedy: delete the value " +
         Printable(kMarkerValueName, false) + " of " + Hklm(endpointKey) +
         ", then run the repair (or initialize), which seeds what is missing and keeps every "
         "setting there";
}

// Folds the findings into one sentence: the missing rights are merged into one mask, and the keys
// are split into the settings key itself and the feature keys below it.
std::string SettingsAccessText(const EndpointRow& r, const EndpointNotes& n) {
  std::uint32_t missing = 0;
  bool onSettingsKey = false;
  std::vector<std::string> features;
  for (const KeyAccessFinding& f : n.settingsAccess) {
    missing |= f.missing;
    if (r.settingsKey && f.key == *r.settingsKey) {
      onSettingsKey = true;
    } else {
      // Just the last part of the path, since the settings key is named once in the sentence. A
      // path without a backslash stays whole, because npos + 1 is 0.
      features.push_back(Printable(f.key.substr(f.key.rfind(u'\\') + 1), false));
    }
  }
  // The wording follows which keys were found: the settings key alone, the settings key "and its
  // feature key", or feature keys alone, which then name the settings key after them.
  std::string where = onSettingsKey ? "its settings key " + Hklm(*r.settingsKey) : std::string();
  if (!features.empty()) {
    where += std::string(onSettingsKey ? " and its feature " : "the feature ") +
             (features.size() == 1 ? "key " : "keys ") + Listed(features) +
             (onSettingsKey ? "" : " of its settings key " + Hklm(*r.settingsKey));
  }
  return "standard users lack " + RightNames(missing) + " on " + where +
         ", which the product root's inheritable entries give; initialize does not repair it "
         "(it sets the root's access list only): give these keys the root's entries again "
         "(regedit: the root's Permissions, Advanced, \"Replace all child object permission "
         "entries\")";
}

}  // namespace

// A code gets a sentence with this endpoint's own details when the data for it is there.
// Otherwise, as for a code with no branch here, it falls through to the fixed text of
// NoteSentence, so the branches can use their optionals and lists without further checks.
std::string EndpointNoteText(const std::string& code, const EndpointRow& r,
                             const EndpointNotes& n) {
  if (code == "state-flags" && r.state) {
    // Splits the value at the state mask. With a mask of 0xF, 0x10000001 gives the flags
    // 0x10000000, and the word in brackets comes from the remaining 1.
    const char* word = StateName(*r.state & kDeviceStateMaskAll);
    char buffer[128];
    std::snprintf(buffer, sizeof buffer,
                  "its DeviceState 0x%08X has the flags 0x%08X above the four states (%s)",
                  static_cast<unsigned>(*r.state),
                  static_cast<unsigned>(*r.state & ~kDeviceStateMaskAll),
                  word != nullptr ? word : "and no single state");
    return buffer;
  }
  // Without the link itself there is no path or target to name, so the general sentence is used.
  if (code == "link-on-settings-path" && r.link) {
    return "a registry link stands in the way of its seeding: " + LinkText(*r.link) +
           "; initialize writes nothing through it and leaves the endpoint unseeded";
  }
  if (code == "root-refused") {
    return "initialize would stop at the product root, before it seeds any endpoint: " +
           RootRefusal(r.rootStatus);
  }
  if (code == "product-in-unread-slot" && !n.unreadSlots.empty()) {
    return ProductInUnreadSlotText(r, n);
  }
  if (code == "system-effects-disabled") {
    return "system effects are disabled on this endpoint (" +
           Printable(SystemEffectsValueName(), false) +
           " in FxProperties is not 0): Windows runs no effect on it. To enable them: Sound "
           "control panel (mmsys.cpl), Playback, this device's Properties: clear \"Disable all "
           "enhancements\" on the Enhancements tab, or tick \"Enable audio enhancements\" on the "
           "Advanced tab";
  }
  if (code == "marked-incomplete" && r.settingsKey && !n.missingFeatureKeys.empty()) {
    return MarkedIncompleteText(r, n);
  }
  if (code == "settings-access-denied" && !n.settingsAccess.empty()) {
    return SettingsAccessText(r, n);
  }
  return NoteSentence(code);
}

namespace {

// The EFFECT column's word for what keeps the effect from running.
const char* CannotRunWord(const char* code) {
  // Copied to a string so that == compares characters, not addresses. What is returned is a
  // literal or the argument, not the copy, so the pointer stays valid after the call.
  const std::string c = code;
  if (c == "product-in-unread-slot") return "unread-slot";
  if (c == "system-effects-disabled") return "fx-disabled";
  if (c == "endpoint-disabled") return "disabled";
  return code;
}

// Words of `text` on lines of at most `width` characters, the first one
// after `first`, the others after blanks of its width.
std::string Wrapped(const std::string& first, const std::string& text, std::size_t width) {
  // Further lines are indented to where the text began: after "    note: " that is 10 blanks,
  // which leaves 110 of 120 characters for words.
  const std::string indent(DisplayWidth(first), ' ');
  std::string out;
  std::string line = first;
  std::size_t lineWidth = DisplayWidth(first);
  bool lineHasWord = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // Without another blank, find gives npos and the minimum makes the rest of the text the last
    // word; i then passes the end and the loop stops.
    const std::size_t end = std::min(text.find(' ', i), text.size());
    const std::string word = text.substr(i, end - i);
    const std::size_t w = DisplayWidth(word);
    // Breaks just when the line already has a word, so a word longer than the width, such as a
    // registry path, gets a line to itself and is not split.
    if (lineHasWord && lineWidth + 1 + w > width) {
      out += line + "\n";
      line = indent;
      lineWidth = indent.size();
      lineHasWord = false;
    }
    if (lineHasWord) {
      line += ' ';
      ++lineWidth;
    }
    line += word;
    lineWidth += w;
    lineHasWord = true;
    i = end + 1;
  }
  return out + line + "\n";
}

std::string HostText(HostKind kind) {
  if (kind == kHostKindIdtPlugin) return "idt";
  if (kind == kHostKindNotHosted) return "-";
  // A kind with no word here shows as "?"; the JSON form gives its number.
  return "?";
}

// Simple case folding of the letters whose upper and lower case forms are
// one code unit apart by a fixed step: ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic.
char16_t FoldUnit(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  // 0xD7 is the multiplication sign, not a letter; adding 0x20 would turn it into the division
  // sign.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  // In Latin Extended-A upper and lower case alternate, but which of them is even changes by
  // range: 0x100 folds to 0x101, 0x139 to 0x13A and 0x14A to 0x14B. Hence three ranges with their
  // own parity test.
  if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return static_cast<char16_t>(c + 1);
  if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return static_cast<char16_t>(c + 1);
  if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return static_cast<char16_t>(c + 1);
  // 0x3A2 is an unassigned gap in the Greek capitals.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
  // These Cyrillic capitals stand before the main alphabet and their small forms after it, so the
  // step is 0x50: 0x401 folds to 0x451.
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
  return c;
}

// Folds unit by unit, so the length stays the same. Matches folds both the name and the selector
// with it, which makes the search ignore case.
std::u16string Folded(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = FoldUnit(c);
  return out;
}

bool Matches(const std::u16string& selector, const EndpointRow& row, const EndpointNotes& notes) {
  const std::u16string upper = AsciiUpper(selector);
  // A key or an item ID must match as a whole, apart from ASCII case; part of one does not select
  // an endpoint.
  if (upper == AsciiUpper(row.key) || upper == AsciiUpper(ItemIdOf(row.key))) return true;
  // An empty selector is kept from the name search, because an empty string is found in every
  // name.
  return notes.name && !selector.empty() &&
         Folded(*notes.name).find(Folded(selector)) != std::u16string::npos;
}

}  // namespace

std::string Printable(std::u16string_view s, bool json) {
  std::string out;
  // The loop has no step of its own: NextCodePoint moves i past what it read, which is two units
  // for a surrogate pair.
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = NextCodePoint(s, &i);
    if (IsSurrogate(c) || c < 0x20 || c == 0x7F) {
      AppendEscape(static_cast<char16_t>(c), &out);
      continue;
    }
    if (json && (c == u'"' || c == u'\\')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      continue;
    }
    AppendUtf8CodePoint(&out, c);
  }
  return out;
}

std::string RootRefusal(Status status) {
  std::string text = "last error " + DescribeLastError(static_cast<std::uint32_t>(status));
  // Access denied is the one status that gets an explanation, as it depends on who runs the tool;
  // others show their error description.
  if (status == kErrorAccessDenied) {
    text += " (this caller may not create the product root or give it its access list)";
  }
  return text;
}

std::string LinkText(const LinkMet& link) {
  return Printable(link.path, false) + " is a link to " +
         (link.target.empty() ? std::string("an unreadable target")
                              : Printable(link.target, false));
}

// Writes one object per endpoint on its own line. Absent values are written as null, not left out,
// so each object has the same members; state is given both as a number and as a name, because a
// value without a name would otherwise be lost.
std::string RenderJson(const EndpointReport& report, const MachineNotes& notes) {
  std::string out =
      "{\"schema\": 2, \"warnings\": " + JsonCodes(notes.warnings) + ", \"endpoints\": [";
  for (std::size_t i = 0; i < report.rows.size(); ++i) {
    const EndpointRow& r = report.rows[i];
    const EndpointNotes& n = notes.endpoints[i];
    const char* stateName = StateName(r.state);
    // The separator goes before each object instead of after it, so there is no comma after the
    // last one.
    out += i == 0 ? "\n" : ",\n";
    out += "  {\"key\": " + JsonString(r.key);
    out += ", \"itemId\": " + JsonString(ItemIdOf(r.key));
    out += ", \"name\": " + JsonOptional(n.name);
    out += ", \"adapter\": " + JsonOptional(n.adapter);
    out += ", \"state\": " + (r.state ? std::to_string(*r.state) : std::string("null"));
    out += ", \"stateName\": " +
           (stateName != nullptr ? "\"" + std::string(stateName) + "\"" : std::string("null"));
    out += ", \"identified\": " + std::string(r.identified ? "true" : "false");
    out += ", \"endpointId\": " + JsonString(r.endpointId.text);
    out += ", \"preMixClass\": " + JsonClass(r.preMixClass);
    out += ", \"postMixClass\": " + JsonClass(r.postMixClass);
    out += ", \"includeFlag\": " + std::to_string(r.includeFlag);
    out += ", \"hostKind\": " + std::to_string(r.hostKind);
    out += ", \"listed\": " + std::string(r.listed ? "true" : "false");
    out += ", \"why\": " + JsonCodes(r.why);
    out += ", \"seeding\": " + (r.seeding ? "\"" + std::string(r.seeding) + "\"" : "null");
    out += ", \"settingsKey\": " + (r.settingsKey ? JsonString(*r.settingsKey) : "null");
    out += ", \"link\": " + (r.link ? "{\"key\": " + JsonString(r.link->path) +
                                          ", \"target\": " + JsonString(r.link->target) + "}"
                                    : std::string("null"));
    out += ", \"notes\": " + JsonCodes(n.notes);
    out += ", \"cannotRun\": " + JsonCodes(n.cannotRun);
    out += "}";
  }
  // With no rows the array closes at once as "[]"; otherwise the bracket goes on a line of its
  // own.
  out += report.rows.empty() ? "]}\n" : "\n]}\n";
  return out;
}

// Works in passes: build the cells, measure each column, shrink the name column when not wide,
// then print the lines with their notes beneath. Widths must be final before anything is printed,
// since padding depends on them.
std::string RenderTable(const EndpointReport& report, const MachineNotes& notes, bool wide) {
  // These values index the cells, headings and widths, so they must keep the order of the
  // headings. kEffect exists as a column just when effectColumn is true.
  enum Column { kKey, kName, kState, kListed, kWhy, kSeeding, kEffect };
  std::vector<std::string> heading = {"KEY", "NAME", "STATE", "LISTED", "WHY", "SEEDING"};
  // What keeps the effect from running, in a column of its own: always with
  // --wide, else when it keeps it on some endpoint.
  const bool effectColumn =
      wide || std::any_of(notes.endpoints.begin(), notes.endpoints.end(),
                          [](const EndpointNotes& n) { return !n.cannotRun.empty(); });
  // Added before the wide columns, so that its index is 6 with and without --wide.
  if (effectColumn) heading.push_back("EFFECT");
  if (wide) {
    heading.insert(heading.end(), {"ITEM ID", "ADAPTER", "IDENTIFIER", "PRE-MIX CLASS",
                                   "POST-MIX CLASS", "INCLUDE", "HOST", "SETTINGS KEY"});
  }
  const auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  const auto cls = [&](const GuidText& g) {
    return g.IsSet() ? Printable(RenderGuid(g.guid).text, false) : std::string("-");
  };
  // Each endpoint's lines of cells: its row, and one more for each further
  // why code.
  std::vector<std::vector<std::vector<std::string>>> rows;
  for (std::size_t i = 0; i < report.rows.size(); ++i) {
    const EndpointRow& r = report.rows[i];
    const EndpointNotes& n = notes.endpoints[i];
    std::vector<std::string> cells = {orDash(Printable(r.key, false)),
                                      n.name ? orDash(Printable(*n.name, false)) : "-",
                                      StateText(r),
                                      r.listed ? "yes" : "no",
                                      r.why.empty() ? "-" : r.why[0],
                                      r.seeding ? r.seeding : "-"};
    if (effectColumn) cells.push_back(n.cannotRun.empty() ? "-" : CannotRunWord(n.cannotRun[0]));
    if (wide) {
      std::string identifier = Printable(r.endpointId.text, false);
      // An identifier equal to the key, ASCII case aside, shows as "-" to save repeating it;
      // "(none)" marks an endpoint that has none.
      if (identifier.empty()) {
        identifier = "(none)";
      } else if (AsciiUpper(r.endpointId.text) == AsciiUpper(r.key)) {
        identifier = "-";  // the key itself
      }
      cells.insert(
          cells.end(),
          {orDash(Printable(ItemIdOf(r.key), false)),
           n.adapter ? orDash(Printable(*n.adapter, false)) : "-", identifier, cls(r.preMixClass),
           cls(r.postMixClass), r.includeFlag != 0 ? "yes" : "no", HostText(r.hostKind),
           r.settingsKey ? "HKEY_LOCAL_MACHINE\\" + Printable(*r.settingsKey, false) : "-"});
    }
    std::vector<std::vector<std::string>> lines = {cells};
    // Zero without the EFFECT column, so the loop below does not write to a cell that is not
    // there.
    const std::size_t effects = effectColumn ? n.cannotRun.size() : 0;
    // Why codes and effect words run down side by side: with three why codes and one effect word,
    // two more lines follow, and their EFFECT cells stay blank.
    for (std::size_t k = 1; k < std::max(r.why.size(), effects); ++k) {
      std::vector<std::string> more(heading.size());
      if (k < r.why.size()) more[kWhy] = r.why[k];
      if (k < effects) more[kEffect] = CannotRunWord(n.cannotRun[k]);
      lines.push_back(std::move(more));
    }
    rows.push_back(std::move(lines));
  }

  std::vector<std::size_t> widths(heading.size(), 0);
  const auto measure = [&](const std::vector<std::string>& line) {
    for (std::size_t c = 0; c < line.size(); ++c) {
      // Safe to index because a line has at most as many cells as there are headings, which is why
      // each column needs both a heading and a cell.
      widths[c] = std::max(widths[c], DisplayWidth(line[c]));
    }
  };
  measure(heading);
  for (const auto& lines : rows) {
    for (const auto& line : lines) measure(line);
  }
  const std::size_t gap = wide ? kWideGap : kNarrowGap;
  if (!wide) {
    // Names give way first: cut at kNameWidth, and further when the other
    // columns leave less room in the terminal's width.
    std::size_t others = 0;
    // Adds one gap per other column, which is as many gaps as the table has. If they take 100 of
    // the 120, room is 20 and names are cut at 20 instead of 30; if they take 115, room is raised
    // from 5 to kMinNameWidth.
    for (std::size_t c = 0; c < widths.size(); ++c) others += c == kName ? 0 : widths[c] + gap;
    std::size_t room = kTerminalWidth > others ? kTerminalWidth - others : 0;
    room = std::max(room, kMinNameWidth);
    widths[kName] = std::min({widths[kName], kNameWidth, room});
    // A column narrower than its heading would make the unsigned padding in render wrap around to
    // a huge count.
    widths[kName] = std::max(widths[kName], heading[kName].size());
    // Just the first line of an endpoint has a name; its further lines leave that cell empty.
    for (auto& lines : rows) lines[0][kName] = Cut(lines[0][kName], widths[kName]);
  }

  const auto render = [&](const std::vector<std::string>& line) {
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      // Pads by displayed characters, not bytes, so names with accents line up. The last cell gets
      // no padding, and blanks left by empty cells at the end are trimmed below.
      if (c + 1 < line.size()) text += std::string(widths[c] - DisplayWidth(line[c]) + gap, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
  };
  std::string out = render(heading);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const auto& line : rows[i]) out += render(line);
    // Notes follow directly under their endpoint's lines, and wrap at the terminal's width even in
    // the wide table.
    for (const char* code : notes.endpoints[i].notes) {
      out += Wrapped("    note: ", EndpointNoteText(code, report.rows[i], notes.endpoints[i]),
                     kTerminalWidth);
    }
  }
  return out;
}

// Keeps the endpoints that at least one selector matches, in their old order; no selectors keeps
// them all. A selector that matches nothing fails the call with *error set, before anything has
// been moved, so the report and the notes are then unchanged.
bool SelectEndpoints(const std::vector<std::string>& selectors, EndpointReport* report,
                     MachineNotes* notes, std::string* error) {
  if (selectors.empty()) return true;
  // Marks first and moves later, so that an endpoint matched by two selectors is kept once and one
  // selector can pick several endpoints.
  std::vector<bool> keep(report->rows.size(), false);
  for (const std::string& selector : selectors) {
    const std::u16string wanted = Utf16(selector);
    bool matched = false;
    for (std::size_t i = 0; i < report->rows.size(); ++i) {
      if (!Matches(wanted, report->rows[i], notes->endpoints[i])) continue;
      keep[i] = true;
      matched = true;
    }
    if (!matched) {
      *error = "no endpoint matches " + selector + " (a key, an item ID or a part of a name)";
      return false;
    }
  }
  // Closes the gaps in place: with the second and third of three rows kept, they move to 0 and 1
  // and both vectors are cut to 2. The test for to != i avoids moving a row onto itself.
  std::size_t to = 0;
  for (std::size_t i = 0; i < keep.size(); ++i) {
    if (!keep[i]) continue;
    if (to != i) {
      report->rows[to] = std::move(report->rows[i]);
      notes->endpoints[to] = std::move(notes->endpoints[i]);
    }
    ++to;
  }
  report->rows.resize(to);
  notes->endpoints.resize(to);
  return true;
}

}  // namespace vexlo::tool
