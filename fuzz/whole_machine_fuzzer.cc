// Both passes on a machine built from the fuzz input: render endpoints with
// arbitrary key names, device states, Properties and FxProperties values of
// arbitrary names, types and sizes, the IDT driver's keys, and the product
// root with defaults, feature keys and endpoint keys. Optionally one platform
// call of one of the passes fails, and the caller is a standard user.
//
// An input that begins with "PLNT" also carries, in the bytes after a length
// byte that follows, what a standard user may plant below the product root
// and the IDT plug-in keys once the machine is built: registry links to keys
// outside them (the Run key, a key with a subtree), into the root, dangling,
// looping or malformed ones, and keys and values whose names hold a NUL (one
// whose cut-short name is a live endpoint's, or the marker's). Inputs without
// it build the machine as they always did.
//
// After every pass: no handle or object left; the result and the last error
// agree (a planted link may fail an administrator's initialise: that
// endpoint's seeding failed); nothing outside the product root and the IDT
// keys changed; initialise copied no default whose name holds a NUL (under
// its cut-short name), changed nothing that existed (the marker and the
// product property value, which seeding rewrites by design, aside) and, run
// again, changes nothing more; cleanup deleted only endpoint keys of the root (none
// at all when its enumeration failed), and none that initialise had just
// created for an endpoint it listed.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "entry/passes.h"
#include "faults/pass_invariants.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/pass_checks.h"
#include "ids/guid_text.h"
#include "ids/known_ids.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/platform.h"
#include "support/faulting_platform.h"

namespace vexlo::fuzz {
namespace {

constexpr std::uint32_t kSentinel = 0x5EED0BADu;

constexpr char16_t kRender[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
constexpr char16_t kRoot[] = u"Software\\Vexlo Labs\\APO";

constexpr const char16_t* kEndpointGuids[] = {
    u"{00000001-7E57-4E0D-8A11-0123456789AB}", u"{00000002-7E57-4E0D-8A11-0123456789AB}",
    u"{00000003-7e57-4e0d-8a11-0123456789ab}", u"{00000000-0000-0000-0000-000000000000}"};
constexpr const char16_t* kClasses[] = {
    u"{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}",  // the product
    u"{c1a2b3d4-e5f6-4789-8abc-def012345678}",  // an IDT class
    u"{D2B3C4E5-F607-4891-9BCD-EF0123456789}",  // another IDT class
    u"{00000000-0000-0000-0000-000000000000}"};
constexpr const char16_t* kIdtNames[] = {u"LineOut", u"Spk", u"", u"Dock\\Out"};
constexpr const char16_t* kFxNames[] = {
    u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},1", u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},2",
    u"{D04E05A6-594B-4fb6-A80D-01AF5EED7D1D},9", u"{B81D4C6E-7F20-4A93-8D5C-1E6F0A2B9C37},5"};
constexpr const char16_t* kPropertyNames[] = {u"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4",
                                              u"{E4A7C2B9-1D58-4F63-A0B2-7C9E3D5F8146},0",
                                              u"{D04E05A6-594B-4fb6-A80D-01AF5EED7D1D},9"};
constexpr const char16_t* kFeatures[] = {u"Ambrel", u"Brisen", u"Kestin", u"Jorvel"};
constexpr const char16_t* kRootSddls[] = {u"D:(A;;KR;;;WD)", u"D:P(A;CI;KA;;;BA)(A;CI;KR;;;BU)",
                                          u"D:AI(A;CI;CCDCLCSWRPRC;;;WD)(A;CIIOID;GA;;;CO)",
                                          u"D:(D;;KA;;;WD)"};

struct Fault {
  const char* operation;
  bool com;
};
constexpr Fault kFaults[] = {{"RegOpenKeyEx", false},
                             {"RegCreateKeyEx", false},
                             {"RegQueryValueEx", false},
                             {"RegSetValueEx", false},
                             {"RegEnumValue", false},
                             {"RegEnumKeyEx", false},
                             {"RegSetKeySecurity", false},
                             {"ConvertStringSecurityDescriptorToSecurityDescriptor", false},
                             {"CoCreateInstance", true},
                             {"EnumAudioEndpoints", true},
                             {"GetCount", true},
                             {"Item", true},
                             {"OpenPropertyStore", true},
                             {"GetId", true},
                             {"GetValue", true}};

std::u16string Join(std::u16string_view a, std::u16string_view b) {
  std::u16string out(a);
  out += u'\\';
  out += b;
  return out;
}

std::vector<std::uint8_t> Sz(std::u16string_view s, bool terminate = true) {
  std::vector<std::uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminate) {
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

class MachineBuilder {
 public:
  MachineBuilder(FuzzedDataProvider& in, EmulatedMachine& machine) : in_(in), m_(machine) {}

  void Build() {
    for (int step = 0; step < 48 && in_.remaining_bytes() > 0; ++step) {
      switch (in_.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
          AddEndpoint();
          break;
        case 1:
          m_.SetValue(Join(Endpoint(), u"Properties"), PropertyName(), Type(), Data());
          break;
        case 2:
          m_.SetValue(Join(Endpoint(), u"FxProperties"), FxName(), Type(), Data());
          break;
        case 3:
          m_.SetValue(in_.ConsumeBool() ? u"Software\\IDT\\APO\\LFX" : u"Software\\IDT\\APO\\GFX",
                      u"ApoClsIdIDT", Type(), Data());
          break;
        case 4: {
          const std::u16string plugin =
              Join(Join(in_.ConsumeBool() ? u"SOFTWARE\\IDT\\APO\\LFX" : u"SOFTWARE\\IDT\\APO\\GFX",
                        IdtName(true)),
                   u"plugins\\Vexlo");
          if (in_.ConsumeBool()) {
            m_.SetValue(plugin, ValueName(), Type(), Data());
          } else {
            m_.CreateKey(plugin);
          }
          break;
        }
        case 5:
          m_.SetValue(kRoot, ValueName(), Type(), Data());
          break;
        case 6:
          m_.SetValue(Join(kRoot, in_.PickValueInArray(kFeatures)), ValueName(), Type(), Data());
          break;
        case 7:
          m_.SetValue(Join(kRoot, RootSubkey()), ValueName(), Type(), Data());
          break;
        case 8:
          m_.CreateKey(Join(Join(kRoot, RootSubkey()), Text(12)));
          break;
        case 9:
          if (in_.ConsumeBool()) {
            m_.SetKeySddl(kRoot, in_.PickValueInArray(kRootSddls));
          } else {
            m_.SetKeySddl(Join(kRoot, RootSubkey()), in_.PickValueInArray(kRootSddls));
          }
          break;
      }
    }
  }

 private:
  // Arbitrary UTF-16 text of up to `max` units.
  std::u16string Text(std::size_t max) {
    const std::size_t n = in_.ConsumeIntegralInRange<std::size_t>(0, max);
    std::u16string out;
    for (std::size_t i = 0; i < n && in_.remaining_bytes() > 0; ++i) {
      out.push_back(in_.ConsumeBool() ? static_cast<char16_t>(in_.ConsumeIntegral<std::uint16_t>())
                                      : static_cast<char16_t>(in_.ConsumeIntegralInRange(32, 126)));
    }
    return out;
  }

  std::u16string KeyName(std::size_t max) {
    std::u16string name = Text(max);
    // A registry key name holds no backslash; an empty one is no key.
    for (char16_t& c : name) {
      if (c == u'\\') c = u'_';
    }
    if (name.empty()) name = u"k";
    return name;
  }

  std::u16string EndpointGuid() {
    if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) return u"{" + KeyName(40);
    return in_.PickValueInArray(kEndpointGuids);
  }

  std::u16string Endpoint() {
    if (endpoints_.empty() || in_.ConsumeIntegralInRange<int>(0, 5) == 0) AddEndpoint();
    return endpoints_[in_.ConsumeIntegralInRange<std::size_t>(0, endpoints_.size() - 1)];
  }

  void AddEndpoint() {
    const std::u16string key =
        Join(kRender, in_.ConsumeIntegralInRange<int>(0, 5) == 0 ? KeyName(40) : EndpointGuid());
    endpoints_.push_back(key);
    switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
        m_.CreateKey(key);  // no DeviceState: not an endpoint
        break;
      case 1:
        m_.SetValue(key, u"DeviceState", Type(), Data());
        break;
      default: {
        static constexpr std::uint32_t kStates[] = {1, 2, 4, 8, 1, 3, 0, 0x10};
        m_.SetDword(key, u"DeviceState", in_.PickValueInArray(kStates));
      }
    }
  }

  // An IDT endpoint name; as a key path it must not be empty.
  std::u16string IdtName(bool forKey) {
    if (in_.ConsumeIntegralInRange<int>(0, 5) == 0) return KeyName(300);
    std::u16string name = in_.PickValueInArray(kIdtNames);
    if (forKey && name.empty()) name = u"x";
    return name;
  }

  std::u16string FxName() {
    if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) return Text(50);
    return in_.PickValueInArray(kFxNames);
  }

  std::u16string PropertyName() {
    if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) return Text(50);
    return in_.PickValueInArray(kPropertyNames);
  }

  std::u16string ValueName() {
    switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
        return std::u16string(in_.ConsumeIntegralInRange<std::size_t>(255, 265), u'n');
      case 1:
        return u"VexloEndpointIsInitialized";
      case 2:
        return u"{B81D4C6E-7F20-4A93-8D5C-1E6F0A2B9C37},5";
      default:
        return Text(10);
    }
  }

  std::u16string RootSubkey() {
    if (in_.ConsumeIntegralInRange<int>(0, 3) == 0) return KeyName(20);
    return EndpointGuid();
  }

  std::uint32_t Type() {
    static constexpr std::uint32_t kTypes[] = {kRegSz,      kRegSz,    kRegExpandSz,
                                               kRegDword,   kRegDword, kRegBinary,
                                               kRegMultiSz, kRegNone,  kRegQword};
    if (in_.ConsumeIntegralInRange<int>(0, 15) == 0) return in_.ConsumeIntegral<std::uint32_t>();
    return in_.PickValueInArray(kTypes);
  }

  std::vector<std::uint8_t> Data() {
    switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
      case 1:
        return Sz(in_.PickValueInArray(kClasses), in_.ConsumeIntegralInRange<int>(0, 7) != 0);
      case 2:
        return Sz(in_.PickValueInArray(kEndpointGuids));
      case 3:
        return Sz(IdtName(false), in_.ConsumeIntegralInRange<int>(0, 7) != 0);
      case 4: {
        const std::uint32_t v = in_.ConsumeIntegralInRange<int>(0, 3) == 0
                                    ? in_.ConsumeIntegral<std::uint32_t>()
                                    : in_.ConsumeIntegralInRange<std::uint32_t>(0, 2);
        return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
      }
      case 5:
        return std::vector<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(1020, 1030), 0x41);
      default:
        return in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, 64));
    }
  }

  FuzzedDataProvider& in_;
  EmulatedMachine& m_;
  std::vector<std::u16string> endpoints_;
};

constexpr std::string_view kPlantMarker = "PLNT";
constexpr char16_t kRun[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char16_t kVictim[] = u"SOFTWARE\\Vexlo Labs\\Victim";
constexpr const char16_t* kStaleGuids[] = {u"{B4D6F8A0-1C3E-4B57-9D2F-6A8C0E2B4D79}",
                                           u"{00000009-7E57-4E0D-8A11-0123456789AB}"};
constexpr const char16_t* kNulNames[] = {u"VexloEndpointIsInitialized",
                                         u"{B81D4C6E-7F20-4A93-8D5C-1E6F0A2B9C37},5", u"Preset",
                                         u"{00000001-7E57-4E0D-8A11-0123456789AB}", u"Ambrel"};

// What a standard user may lay below the product root and the IDT plug-in
// keys (Everyone creates keys and sets values there, and owns what it
// creates, so it may also make a key a link): see the top of the file.
class Planter {
 public:
  Planter(FuzzedDataProvider& in, EmulatedMachine& machine) : in_(in), m_(machine) {}

  // True when a link was planted.
  bool Plant() {
    // Keys outside the product root, with something to lose.
    m_.SetString(kRun, u"Existing", u"C:\\Program Files\\App\\app.exe");
    m_.SetDword(Join(kVictim, u"Deep"), u"Kept", 1);
    // Each choice is taken in its own statement, so that an input means the
    // same whatever order a compiler evaluates arguments in.
    for (int step = 0; step < 8 && in_.remaining_bytes() > 0; ++step) {
      const int what = in_.ConsumeIntegralInRange<int>(0, 3);
      const std::u16string where = Location();
      if (what <= 1) {
        std::vector<std::uint8_t> target = Target();
        Link(where, std::move(target));
        continue;
      }
      const std::u16string name = NulName();
      if (what == 2) {
        m_.SetString(Join(where, name), u"Preset", u"planted");
      } else {
        m_.SetDword(where, name, in_.ConsumeIntegralInRange<std::uint32_t>(0, 2));
      }
    }
    return !links_.empty();
  }

 private:
  std::u16string Endpoint() { return in_.PickValueInArray(kEndpointGuids); }

  // Where a link or a NUL name goes: the settings keys the passes write and
  // delete, at every depth, and the IDT plug-in keys.
  std::u16string Location() {
    const int where = in_.ConsumeIntegralInRange<int>(0, 9);
    if (where == 0) return kRoot;
    if (where >= 1 && where <= 3) {
      std::u16string path = Join(kRoot, Endpoint());
      if (where >= 2) path = Join(path, in_.PickValueInArray(kFeatures));
      if (where == 3) path = Join(path, u"Sub");
      return path;
    }
    if (where == 4 || where == 5) {
      const std::u16string path = Join(kRoot, in_.PickValueInArray(kStaleGuids));
      return where == 4 ? path : Join(path, u"Kestin");
    }
    switch (where) {
      case 6:
        return Join(
            in_.ConsumeBool() ? u"SOFTWARE\\IDT\\APO\\GFX\\Spk" : u"SOFTWARE\\IDT\\APO\\LFX\\Spk",
            u"plugins\\Vexlo");
      case 7:
        return u"SOFTWARE\\IDT\\APO\\LFX\\LineOut\\plugins";
      case 8:
        return Join(kRoot, Endpoint() + std::u16string(1, u'\0') + u"PLANTED");
      default:
        return links_.empty() ? Join(kRoot, Endpoint()) : PlantedLink();
    }
  }

  std::u16string PlantedLink() {
    return links_[in_.ConsumeIntegralInRange<std::size_t>(0, links_.size() - 1)];
  }

  std::u16string NulName() {
    std::u16string name = in_.PickValueInArray(kNulNames);
    name.push_back(u'\0');
    if (in_.ConsumeBool()) name += u"PLANTED";
    return name;
  }

  // A target as a link's SymbolicLinkValue holds it: an NT path, no
  // terminator; or one of the ways it may be malformed.
  std::vector<std::uint8_t> Target() {
    switch (in_.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
        return Sz(u"\\Registry\\Machine\\" + std::u16string(kRun), false);
      case 1:
        return Sz(u"\\REGISTRY\\MACHINE\\" + std::u16string(kVictim), false);
      case 2:
        return Sz(u"\\Registry\\Machine\\SOFTWARE\\Nowhere\\Missing", false);  // dangling
      case 3:
        return Sz(u"\\Registry\\Machine\\" + Join(kRoot, Endpoint()), false);
      case 4:
        return Sz(
            u"\\Registry\\Machine\\" + (links_.empty() ? std::u16string(kRoot) : PlantedLink()),
            false);  // a loop through the links planted before
      case 5:
        return Sz(
            u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\"
            u"Image File Execution Options\\app.exe",
            true);  // with a terminator
      case 6:
        return {};
      case 7:
        return {0x5C};  // half a unit
      case 8:
        return Sz(u"SOFTWARE\\Microsoft", false);  // not an NT path
      default:
        return Sz(u"\\Registry\\User\\.DEFAULT\\Software", false);
    }
  }

  // Makes `path` a link to `target`; the key may exist (with values and
  // subkeys) or not. A link to itself loops.
  void Link(const std::u16string& path, std::vector<std::uint8_t> target) {
    if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) {
      target = Sz(u"\\Registry\\Machine\\" + path, false);
    }
    RegEdit create;
    create.kind = RegEdit::Kind::kCreateKey;
    create.path = path;
    create.link = true;
    RegEdit value;
    value.kind = RegEdit::Kind::kSetValue;
    value.path = path;
    value.value = {kSymbolicLinkValueName, kRegLink, std::move(target)};
    m_.Apply({create, value});
    links_.push_back(path);
  }

  FuzzedDataProvider& in_;
  EmulatedMachine& m_;
  std::vector<std::u16string> links_;
};

// The path of the n-th call of an operation in a call log.
std::u16string NthCallPath(const std::vector<faults::FaultingPlatform::Call>& calls,
                           const char* operation, std::uint64_t nth) {
  std::uint64_t seen = 0;
  for (const faults::FaultingPlatform::Call& c : calls) {
    if (c.operation == operation && ++seen == nth) return c.path;
  }
  return {};
}

// The endpoint keys directly below the product root.
std::vector<std::u16string> EndpointKeys(const std::vector<RegKeyImage>& keys) {
  std::vector<std::u16string> out;
  const std::u16string prefix = AsciiLower(kRoot) + u"\\{";
  for (const RegKeyImage& k : keys) {
    const std::u16string lower = AsciiLower(k.path);
    if (lower.rfind(prefix, 0) == 0 && lower.find(u'\\', prefix.size()) == std::u16string::npos) {
      out.push_back(lower);
    }
  }
  return out;
}

}  // namespace
}  // namespace vexlo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace vexlo;
  using namespace vexlo::fuzz;
  // The plan of what is planted, when the input has one.
  std::size_t planSize = 0;
  const std::uint8_t* plan = nullptr;
  if (size > kPlantMarker.size() &&
      std::string_view(reinterpret_cast<const char*>(bytes), kPlantMarker.size()) == kPlantMarker) {
    const std::size_t header = kPlantMarker.size() + 1;
    planSize = std::min<std::size_t>(bytes[kPlantMarker.size()], size - header);
    plan = bytes + header;
    bytes += header + planSize;
    size -= header + planSize;
  }
  FuzzedDataProvider in(bytes, size);
  const bool standardUser = in.ConsumeIntegralInRange<int>(0, 5) == 0;
  // At most one failing call, in one of the passes.
  const int faultedPass = in.ConsumeIntegralInRange<int>(0, 5);
  const bool initFault = faultedPass == 0;
  const bool cleanupFault = faultedPass == 1;
  const Fault fault = in.PickValueInArray(kFaults);
  const std::uint64_t nth = in.ConsumeIntegralInRange<std::uint64_t>(1, 200);
  static constexpr std::int32_t kRegistryStatuses[] = {kErrorAccessDenied, kErrorFileNotFound,
                                                       kErrorNoSystemResources, kErrorMoreData};
  static constexpr std::int32_t kComStatuses[] = {kEFail, kEOutOfMemory, kENotFound};
  const std::int32_t status =
      fault.com ? in.PickValueInArray(kComStatuses) : in.PickValueInArray(kRegistryStatuses);

  EmulatedMachine m;
  MachineBuilder(in, m).Build();
  bool planted = false;  // links planted
  if (plan != nullptr) {
    FuzzedDataProvider planned(plan, planSize);
    planted = Planter(planned, m).Plant();
  }
  if (standardUser) m.SetToken(EmulatedMachine::Token::kStandardUser);
  VEXLO_FUZZ_CHECK(Succeeded(m.CoInitialize()), "CoInitialize");

  // A faulted pass runs through the fault-injecting wrapper, whose log of
  // the pass's calls (the failed one included) the checks below read; a
  // clean one goes to the machine straight, which keeps only its counts.
  m.SetCallLog(false);
  faults::FaultingPlatform faulting(m);
  const auto runPass = [&](bool faulted, auto pass) {
    if (!faulted) return pass(m);
    faulting.ResetCalls();
    faulting.FailNth(fault.operation, nth, status);
    const int result = pass(faulting);
    faulting.ClearFaults();
    return result;
  };

  // Initialise, with the fault if there is one.
  const bool queryNotFound = initFault && status == kErrorFileNotFound &&
                             std::string(fault.operation) == "RegQueryValueEx";
  const std::vector<RegKeyImage> before = m.Export();
  // A root the input gave an access list of its own may deny an
  // administrator the change of it; the create then reports no disposition
  // (as Wine's does), and the failure stands.
  const bool rootHasOwnList = !m.KeySddl(kRoot).empty();
  m.SetLastError(kSentinel);
  const int initialized =
      runPass(initFault, [](Platform& platform) { return InitializeEndpoints(platform); });
  const std::u16string faultedQuery =
      queryNotFound ? NthCallPath(faulting.Calls(), fault.operation, nth) : std::u16string();
  const std::uint32_t lastError = m.GetLastError();
  CheckResources(m, "initialise");
  VEXLO_FUZZ_CHECK(initialized == 0 || initialized == 1, std::to_string(initialized));
  if (initialized == 1) {
    VEXLO_FUZZ_CHECK(lastError == kSentinel, "initialise succeeded and set the last error");
  } else {
    VEXLO_FUZZ_CHECK(lastError != kSentinel && lastError != 0, "initialise failed silently");
    // An administrator can prepare the root unless the input's own access
    // list of it denies that (access denied). A link planted in an
    // endpoint's settings path leaves that endpoint unseeded, a failed
    // seeding.
    VEXLO_FUZZ_CHECK(
        initFault || standardUser ||
            (rootHasOwnList && lastError == static_cast<std::uint32_t>(kErrorAccessDenied)) ||
            (planted && lastError == static_cast<std::uint32_t>(kErrorStoppedOnSymlink)),
        "administrator's initialise failed with " + std::to_string(lastError));
  }
  const std::vector<RegKeyImage> afterInit = m.Export();
  {
    const std::string outside = CheckOutsideUnchanged(before, afterInit);
    VEXLO_FUZZ_CHECK(outside.empty(), "initialise: " + outside);
    const std::string cutShort = CheckNoCutShortCopies(before, afterInit);
    VEXLO_FUZZ_CHECK(cutShort.empty(), "initialise: " + cutShort);
  }
  {
    const faults::MayChange reported = faults::OnlyValueAt(faultedQuery);
    const std::string violation = faults::CheckOnlyAdded(
        before, afterInit, [&](const std::u16string& path, const std::u16string& name) {
          return SeedingRewrites(path, name) || (reported && reported(path, name));
        });
    VEXLO_FUZZ_CHECK(violation.empty(), "initialise: " + violation);
    // A read failing as if the key or value were missing (or too long to be
    // the product property value) cannot be told from one that is.
    const std::string op = fault.operation;
    const bool absenceFaked = initFault &&
                              (status == kErrorFileNotFound || status == kErrorMoreData) &&
                              (op == "RegOpenKeyEx" || op == "RegQueryValueEx");
    if (!absenceFaked) {
      const std::string incomplete = faults::CheckMarkedSettingsComplete(before, afterInit);
      VEXLO_FUZZ_CHECK(incomplete.empty(), "initialise: " + incomplete);
    }
  }

  // A second clean initialise finds everything done.
  if (!initFault) {
    m.SetLastError(kSentinel);
    const int again = InitializeEndpoints(m);
    CheckResources(m, "second initialise");
    VEXLO_FUZZ_CHECK(again == initialized, "the second initialise returned otherwise");
    const std::string violation = faults::CheckUnchanged(afterInit, m.Export());
    VEXLO_FUZZ_CHECK(violation.empty(), "second initialise: " + violation);
  }

  // Cleanup after it.
  const std::vector<RegKeyImage> beforeCleanup = m.Export();
  m.SetLastError(kSentinel);
  const int cleaned =
      runPass(cleanupFault, [](Platform& platform) { return CleanupPass(platform); });
  // The fault fired when the pass made that many calls of its operation; in
  // the pass's own enumeration it ends the pass before anything is deleted.
  const bool fired = cleanupFault && faulting.CallCount(fault.operation) >= nth;
  const std::string op = fault.operation;
  const bool enumerationFailed = fired && (op == "CoCreateInstance" || op == "EnumAudioEndpoints" ||
                                           op == "GetCount" || op == "Item");
  const std::uint32_t cleanupError = m.GetLastError();
  CheckResources(m, "cleanup");
  VEXLO_FUZZ_CHECK(cleaned == 1, "cleanup returned " + std::to_string(cleaned));
  const std::vector<RegKeyImage> afterCleanup = m.Export();
  {
    const std::string outside = CheckOutsideUnchanged(before, afterCleanup);
    VEXLO_FUZZ_CHECK(outside.empty(), "initialise and cleanup: " + outside);
  }
  if (enumerationFailed) {
    VEXLO_FUZZ_CHECK(
        cleanupError == static_cast<std::uint32_t>(status),
        "cleanup's failed enumeration left last error " + std::to_string(cleanupError));
    const std::string violation = faults::CheckUnchanged(beforeCleanup, afterCleanup);
    VEXLO_FUZZ_CHECK(violation.empty(), "cleanup without endpoints: " + violation);
    return 0;
  }
  if (cleanupError != kSentinel) {
    // A listed device tied to nothing (record and ID both unreadable, or
    // neither naming a GUID): nothing is deleted.
    VEXLO_FUZZ_CHECK(Failed(static_cast<HResult>(cleanupError)),
                     "cleanup set the last error to " + std::to_string(cleanupError));
    const std::string violation = faults::CheckUnchanged(beforeCleanup, afterCleanup);
    VEXLO_FUZZ_CHECK(violation.empty(), "cleanup with a device tied to nothing: " + violation);
    return 0;
  }
  const std::string violation = faults::CheckOnlyEndpointKeysDeleted(beforeCleanup, afterCleanup);
  VEXLO_FUZZ_CHECK(violation.empty(), "cleanup: " + violation);
  // With a device's ID unreadable, it is tied by its record alone, which may
  // name another key than its own.
  if (fired) return 0;
  const std::string listedGone = faults::CheckListedKeysKept(
      beforeCleanup, afterCleanup, faults::ListedDeviceGuids(beforeCleanup));
  VEXLO_FUZZ_CHECK(listedGone.empty(), "cleanup: " + listedGone);

  // The endpoint keys initialise created belong to endpoints it listed,
  // which cleanup lists as well.
  const std::vector<std::u16string> had = EndpointKeys(before);
  const std::vector<std::u16string> kept = EndpointKeys(afterCleanup);
  for (const std::u16string& created : EndpointKeys(afterInit)) {
    if (std::find(had.begin(), had.end(), created) != had.end()) continue;
    VEXLO_FUZZ_CHECK(std::find(kept.begin(), kept.end(), created) != kept.end(),
                     "cleanup deleted " + Utf8(created) + ", created by initialise");
  }
  return 0;
}
