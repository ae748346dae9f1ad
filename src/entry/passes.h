#pragma once

// The initialise and cleanup passes behind the exports, and how a caller can
// learn what a pass decided for each endpoint.
//
// Usage: derive from PassObserver, override what you need, and hand it to a
// pass. The observer is told as the pass goes, on the caller's thread; the
// passes keep nothing of it.
//
//   class Report : public vexlo::PassObserver {
//     void OnDevice(vexlo::Device& device, const vexlo::DeviceReading& r) override {
//       // r.record, r.outcome (identified, store unreadable, no identifier),
//       // r.reasons (kSelectedByPreMix, ...), r.listed(); device is lent.
//     }
//     void OnSeeding(const vexlo::EndpointRecord& record,
//                    const vexlo::SeedingDecision& d) override {
//       // d.index (in the listed records), d.verdict, d.settingsKey,
//       // d.seeded, d.failure, d.link.
//     }
//   } report;
//   vexlo::InitializeEndpoints(platform, &report);  // the export's work, told
//   vexlo::CleanupPassStatus(platform, &report);    // OnCleanupKey, OnUntiedDevice,
//                                                   // OnRenderUnreadable
//
// Each pass makes every call through the platform it is given. COM must be
// initialised on the calling thread, as for the exports.

#include <string>
#include <string_view>
#include <vector>

#include "discovery/enumeration.h"
#include "platform/platform.h"
#include "platform/safe_keys.h"
#include "settings/seeding.h"

namespace vexlo {

// What cleanup did with one subkey of the product root.
enum class CleanupVerdict {
  kDeleted,       // no listed device is tied to it; deleted
  kDeleteFailed,  // no listed device is tied to it; (part of) it could not be deleted
  kKeptTied,      // a listed device is tied to it
  // No listed device is tied to it, but MMDevices\Audio\Render has a subkey
  // of its name: the machine still knows the endpoint, whatever the device
  // enumerator of the caller's logon session lists.
  kKeptInRender,
  kKeptNotEndpointKey,  // its name does not begin with "{"
  // Its name holds a NUL: never matched, never acted on. The Win32 calls
  // take names up to their first NUL, so its cut-short name is another key
  // ("{GUID}\0PLANTED" would name the live endpoint's "{GUID}").
  kKeptNameWithNul,
  // Its name is longer than a key name may be (kMaxKeyNameChars): never
  // matched, never acted on.
  kKeptNameTooLong,
};

// What of a device tied a key to it in cleanup.
enum class CleanupTie {
  kNone,        // the key is not tied
  kIdentifier,  // the identifier text of its record names the key
  kDeviceId,    // the endpoint GUID its ID string ends in names the key
};

struct CleanupKeyDecision {
  std::u16string_view name;  // as the registry enumerated it, whole
  CleanupVerdict verdict = CleanupVerdict::kKeptNotEndpointKey;
  // DeleteTreeNoLinks's, for kDeleted and kDeleteFailed.
  Status status = kErrorSuccess;
  // kDeleted and kDeleteFailed: the registry links met in the key (or the
  // key itself, when it is one), each deleted as the link key; their
  // targets keep every key and value. Paths below the product root.
  std::vector<LinkMet> links;
  // kKeptTied: the first device that tied the key, by its place among the
  // devices told to OnDevice (from 0), and what of it named the key (its
  // identifier where both did).
  std::size_t tiedDevice = 0;
  CleanupTie tiedBy = CleanupTie::kNone;
};

// Told what a pass decided. Every method does nothing unless overridden.
class PassObserver {
 public:
  virtual ~PassObserver() = default;

  // Initialise: what preparing the product root gave (CreateProductRootKey):
  // kErrorSuccess, or the Win32 error the pass then fails with before it
  // enumerates (a standard user, who may not apply the existing root's
  // access list, gets ERROR_ACCESS_DENIED). Told first.
  virtual void OnProductRoot(Status status) { static_cast<void>(status); }
  // Every device the pass's own enumeration read (not those of the nested
  // IDT lookups), in collection order, before the device is released.
  virtual void OnDevice(Device& device, const DeviceReading& reading) {
    static_cast<void>(device);
    static_cast<void>(reading);
  }
  // Initialise: every listed record, in list order, once its seeding step is
  // done, also when the seeding loop could not open the product root
  // (SeedingVerdict::kRootUnopened).
  virtual void OnSeeding(const EndpointRecord& record, const SeedingDecision& decision) {
    static_cast<void>(record);
    static_cast<void>(decision);
  }
  // Cleanup: a listed device tied to no key, which stops every deletion of
  // the call; `status` is what the pass reports for it.
  virtual void OnUntiedDevice(Device& device, const DeviceReading& reading, HResult status) {
    static_cast<void>(device);
    static_cast<void>(reading);
    static_cast<void>(status);
  }
  // Cleanup: the Render key (MMDevices\Audio\Render) could not be read,
  // which stops every deletion of the call; `status` is what the pass
  // reports for it: the HRESULT of the failed call's Win32 error
  // (0x80070002 for a missing key, 0x80070005 when it may not be
  // enumerated).
  virtual void OnRenderUnreadable(HResult status) { static_cast<void>(status); }
  // Cleanup: every subkey of the product root, in registry order, once the
  // pass has dealt with it (only when it could tell which keys to keep).
  virtual void OnCleanupKey(const CleanupKeyDecision& decision) { static_cast<void>(decision); }
};

// The access list of the product root, as SDDL.
const std::u16string& ProductRootSddl();

// Creates or opens the product root and applies its access list. On false the
// thread's last-error value holds the Win32 error: kErrorStoppedOnSymlink
// when the root is a registry link (its parent is the administrators', so
// only one of them could have made it one), which is then left as it is.
// A create that is denied counts as success only when the call reported the
// disposition of an existing key; the emulated machine and Wine report none
// for a failed call, so there a caller that may not change the existing
// root's access list (a standard user) fails with ERROR_ACCESS_DENIED.
bool CreateProductRootKey(Platform& platform);

// Lists the endpoints that use the product's effect and seeds those not yet
// initialised. True unless the endpoints could not be enumerated (the
// last-error value then holds the HRESULT).
bool InitializePass(Platform& platform, PassObserver* observer = nullptr);

// Deletes the endpoint keys below the product root that no device the
// platform lists, in any state, can be tied to: by the identifier text of its
// record or by the endpoint GUID that ends its ID string. A key whose name
// (letters A-Z folded, as the ties compare) is that of a subkey of
// MMDevices\Audio\Render stays all the same: the device enumerator shows the
// endpoints of the caller's logon session (a Remote Desktop session has an
// enumerator of its own), the Render key those the machine has. Always 1.
// Each key goes with DeleteTreeNoLinks: every key opened as itself, a
// registry link met there (or a stale key that is one) deleted as the link,
// its target kept whole; a name holding a NUL or longer than a key name may
// be is never acted on. A failed enumeration, a listed device tied to
// nothing (record and ID both unreadable), or a Render key that cannot be
// read (missing, not to be enumerated, its enumeration failing) deletes
// nothing and sets the last-error value: the HRESULT of the failure, of the
// device's GetId, 0x8007000D for an ID that ends in no GUID, or the HRESULT
// of the Win32 error the Render key's open or enumeration failed with.
int CleanupPass(Platform& platform);

// The same pass, telling what the thread's last-error value cannot: S_OK when
// it could tell which keys to keep (a missing root leaves nothing to delete),
// else the status it also set as the last-error value when it deleted
// nothing. Other calls of the pass may leave a last-error value behind on
// success.
HResult CleanupPassStatus(Platform& platform, PassObserver* observer = nullptr);

// The plain exports' work, shared with their rundll32 forms.
int InitializeEndpoints(Platform& platform, PassObserver* observer = nullptr);

}  // namespace vexlo
