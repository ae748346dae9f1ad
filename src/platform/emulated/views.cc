/*
 * Turns a split path below HKEY_LOCAL_MACHINE into its 32-bit view form by inserting at most one
 * part, in place. The path is sorted by its leading parts: outside SOFTWARE, already redirected,
 * under Classes, or under a shared key. Classes is settled first by a short list of redirected
 * subkeys, and everything else by the longer list of shared ones, so the two lists have opposite
 * meanings. Comparison goes part by part with NameEqual, so a key never matches a longer name that
 * merely starts the same.
 */
#include "platform/emulated/views.h"

#include "platform/emulated/names.h"

namespace vexlo::emulated {

namespace {

constexpr std::u16string_view kSoftware = u"SOFTWARE";
constexpr std::u16string_view kWow6432Node = u"Wow6432Node";
constexpr std::u16string_view kClasses = u"Classes";

// The keys below SOFTWARE that 64-bit Windows (7 and later) shares between
// the views, as the platform's list of keys affected by WOW64 gives them;
// their subkeys are shared with them. SOFTWARE\Classes is shared too, except
// the subkeys in kRedirectedClasses.
constexpr std::u16string_view kSharedKeys[] = {
    u"Clients",
    u"Policies",
    u"RegisteredApplications",
    u"Microsoft\\COM3",
    u"Microsoft\\Cryptography\\Calais\\Current",
    u"Microsoft\\Cryptography\\Calais\\Readers",
    u"Microsoft\\EventSystem",
    u"Microsoft\\Ole",
    u"Microsoft\\RPC",
    u"Microsoft\\Transaction Server",
    u"Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cursors\\Schemes",
    u"Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
    u"Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons",
    u"Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap",
    u"Microsoft\\Windows\\CurrentVersion\\Group Policy",
    u"Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
    u"Microsoft\\Windows\\CurrentVersion\\Setup\\OC Manager",
    u"Microsoft\\Windows\\CurrentVersion\\Telephony\\Locations",
    u"Microsoft\\Windows NT\\CurrentVersion\\Console",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontDpi",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontLink",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontMapper",
    u"Microsoft\\Windows NT\\CurrentVersion\\Fonts",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
    u"Microsoft\\Windows NT\\CurrentVersion\\Gre_Initialize",
    u"Microsoft\\Windows NT\\CurrentVersion\\LanguagePack",
    u"Microsoft\\Windows NT\\CurrentVersion\\NetworkCards",
    u"Microsoft\\Windows NT\\CurrentVersion\\Perflib",
    u"Microsoft\\Windows NT\\CurrentVersion\\Ports",
    u"Microsoft\\Windows NT\\CurrentVersion\\Print",
    u"Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
    u"Microsoft\\Windows NT\\CurrentVersion\\Time Zones",
};

// Matched against the third part only, so whatever lies below one of these keys moves with it.
constexpr std::u16string_view kRedirectedClasses[] = {u"CLSID", u"DirectShow", u"Interface",
                                                      u"Media Type", u"MediaFoundation"};

// True when parts[from...] begins with the parts of `key`.
bool StartsWith(const std::vector<std::u16string_view>& parts, std::size_t from,
                std::u16string_view key) {
  // Needs from to be no greater than parts.size(), or the unsigned subtraction below would wrap.
  std::vector<std::u16string_view> keyParts;
  SplitKeyPath(key, &keyParts);
  if (parts.size() - from < keyParts.size()) return false;
  for (std::size_t i = 0; i < keyParts.size(); ++i) {
    if (!NameEqual(parts[from + i], keyParts[i])) return false;
  }
  return true;
}

void InsertWow6432Node(std::vector<std::u16string_view>* parts, std::size_t at) {
  parts->insert(parts->begin() + static_cast<std::ptrdiff_t>(at), kWow6432Node);
}

}  // namespace

void RedirectTo32BitView(std::vector<std::u16string_view>* parts) {
  // An alias of the vector being changed, so each insertion is followed at once by leaving the
  // function.
  const std::vector<std::u16string_view>& p = *parts;
  if (p.empty() || !NameEqual(p[0], kSoftware)) return;
  // Makes a second call on the same path change nothing.
  if (p.size() >= 2 && NameEqual(p[1], kWow6432Node)) return;
  if (p.size() >= 2 && NameEqual(p[1], kClasses)) {
    if (p.size() < 3 || NameEqual(p[2], kWow6432Node)) return;
    for (std::u16string_view redirected : kRedirectedClasses) {
      if (NameEqual(p[2], redirected)) {
        // SOFTWARE\Classes\CLSID\X becomes SOFTWARE\Classes\Wow6432Node\CLSID\X.
        InsertWow6432Node(parts, 2);
        return;
      }
    }
    return;
  }
  for (std::u16string_view shared : kSharedKeys) {
    // A parent of a shared key is not shared itself: Microsoft\Ole\X stays, while Microsoft alone
    // is redirected.
    if (StartsWith(p, 1, shared)) return;
  }
  // For SOFTWARE alone, position 1 is the end, so the part is appended.
  InsertWow6432Node(parts, 1);
}

}  // namespace vexlo::emulated
