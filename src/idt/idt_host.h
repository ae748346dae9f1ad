#pragma once

// Endpoints whose effects are hosted by the IDT driver's APO with the
// product's plug-in registered below the driver's keys: the driver's class
// values, an endpoint's IDT name, the plug-in keys and host detection. This
// layer reads the registry and device stores only, through the platform each
// call is given; it does not enumerate endpoints (the reader of discovery/
// calls it, not the other way).

#include <memory>
#include <string>

#include "ids/guid_text.h"
#include "platform/platform.h"
#include "platform/safe_keys.h"

namespace vexlo {

// Which IDT APO key: LFX pairs with an endpoint's pre-mix class, GFX with its
// post-mix class.
enum class IdtSide { kLfx, kGfx };

// The IDT driver's key, below HKEY_LOCAL_MACHINE. Only administrators and the
// system may create keys in SOFTWARE, so it is no link; what lies below it is
// the driver's, and may give others the right to create keys (and links).
// Every key below it is reached one component at a time, each opened as
// itself (safe_keys.h); a link there counts as no key when a class or a
// plug-in key is looked for.
inline constexpr char16_t kIdtRootPath[] = u"SOFTWARE\\IDT";

// The IDT name key, {D04E05A6-594B-4fb6-A80D-01AF5EED7D1D},9, parsed once.
const PropertyKeyText& IdtNameKey();

// Reads "ApoClsIdIDT" of the side's key into *cls (reset first). True when
// the class read is set; a side key that is a link, or that lies below one,
// holds no class.
bool ReadIdtApoClsid(Platform& platform, IdtSide side, GuidText* cls);
// The same; *settled, when given, says whether what was read holds until
// the IDT keys change: false when a call failed otherwise than by a missing
// key or value, or a link (a transient failure, the read not to be kept).
bool ReadIdtApoClsid(Platform& platform, IdtSide side, GuidText* cls, bool* settled);

// The endpoint's IDT name: from the device's property store when it holds a
// VT_LPWSTR (even an empty one), else from the endpoint's FxProperties key
// (a terminated REG_SZ/REG_EXPAND_SZ of at most 254 characters; empty counts
// as none). `device` is lent. False (and an empty name) when there is none.
bool ReadIdtEndpointName(Platform& platform, Device* device, const GuidText& endpoint,
                         std::u16string* name);

// Tests for "SOFTWARE\\IDT\\APO\\<side>\\" + name + "\\plugins\\Vexlo". True
// when it exists and no key on the way to it, nor the key itself, is a
// registry link; *path then holds it, else *path is empty. A link there
// makes it false; *met, when given, then says which key it is and where it
// points.
bool IdtPluginKeyExists(Platform& platform, IdtSide side, const std::u16string& name,
                        std::u16string* path, LinkMet* met = nullptr);

// Whether the endpoint's effect is the IDT APO with the product's plug-in
// present: the endpoint has an IDT name, and the LFX class is its pre-mix
// class with the LFX plug-in key present, or the GFX class its post-mix class
// with the GFX plug-in key present (the GFX outcome decides when both
// classes match). Both classes are read every time, LFX first. `device` is
// lent; `fxPath` is the endpoint's FxProperties key.
//
// Each side pairs with its own slot here, while the plug-in lookup of the
// settings locator (settings/plugin_lookup.h) pairs the IDT class with
// whichever slot holds it. They answer different questions: this one
// whether the IDT APO runs the product as its plug-in on the endpoint (an
// LFX APO is the pre-mix effect, a GFX APO the post-mix one), which keeps
// the endpoint from being seeded at all; the lookup where an endpoint that is
// seeded keeps its settings, which is below the side of the slot the class
// is in. So an endpoint with the LFX class as its post-mix class is seeded,
// into the GFX plug-in key. Settings already stored rely on both rules.
bool HostedByIdtPlugin(Platform& platform, Device* device, const std::u16string& fxPath,
                       const GuidText& preMixClass, const GuidText& postMixClass);
// The same with the endpoint's FxProperties key open in `fx` (query rights;
// null when it could not be opened, which leaves the device's store the
// only place of the name), for a reader that has it open already.
bool HostedByIdtPlugin(Platform& platform, Device* device, Hkey fx, const GuidText& preMixClass,
                       const GuidText& postMixClass);

class IdtApoKey;

// The IDT APO key, its side keys and their classes, shared by the detections
// of one enumeration: opened and read by the first detection that needs them
// and kept while this object lives, so an enumeration of N endpoints opens
// them once, not N times. Nothing a pass writes is among them. After a
// detection whose opens or reads of them failed otherwise than by a missing
// key or value, or a link (Settled() false), the holder drops the object
// and the next detection opens them afresh, so a transient failure costs one
// detection. Each plug-in key is walked anew by each detection.
class IdtDetectionKeys {
 public:
  explicit IdtDetectionKeys(Platform& platform);
  ~IdtDetectionKeys();
  IdtDetectionKeys(const IdtDetectionKeys&) = delete;
  IdtDetectionKeys& operator=(const IdtDetectionKeys&) = delete;

  bool Settled() const;

 private:
  friend bool HostedByIdtPlugin(IdtDetectionKeys& keys, Device* device, Hkey fx,
                                const GuidText& preMixClass, const GuidText& postMixClass);
  Platform& platform_;
  std::unique_ptr<IdtApoKey> apo_;
};

// HostedByIdtPlugin with the keys' platform and the keys it shares.
bool HostedByIdtPlugin(IdtDetectionKeys& keys, Device* device, Hkey fx, const GuidText& preMixClass,
                       const GuidText& postMixClass);

}  // namespace vexlo
