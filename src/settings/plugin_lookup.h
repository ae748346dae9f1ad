#pragma once

// Where an endpoint that is seeded keeps its settings when the IDT APO hosts
// the product's plug-in for it: the plug-in key below the driver's keys,
// found in the list of the active endpoints. The settings locator
// (features.h) is its only user.

#include <optional>
#include <string>

#include "discovery/enumeration.h"
#include "ids/guid_text.h"
#include "platform/safe_keys.h"

namespace vexlo {

// The active endpoints a pass's plug-in lookups search, selected as `pass`
// selects its own endpoints (GUID_NULL filter: the pass's class, include
// flags and IDT host state). Enumerated when the first lookup needs them
// and kept while this object lives, so a pass that seeds N endpoints
// enumerates them once, not twice for each. The enumeration reads the
// endpoints' classes, identifiers, include flags and the IDT keys, none of
// which seeding writes: on a machine whose devices do not change while the
// pass runs, the kept list is the one every lookup would enumerate afresh.
//
// A list whose enumeration failed (the enumerator, the listing, the count or
// an Item) is searched by the lookup that made it, with whatever it holds,
// and not kept: the next lookup enumerates again, so a transient failure
// costs that one lookup, not the rest of the pass.
//
// The kept records hold their device references until this object goes.
// One object per pass, used on that pass's thread only.
class ActiveEndpoints {
 public:
  explicit ActiveEndpoints(const PassContext& pass) : pass_(pass) {}
  ActiveEndpoints(const ActiveEndpoints&) = delete;
  ActiveEndpoints& operator=(const ActiveEndpoints&) = delete;

  // The list to search: the one kept, else a new enumeration's. That is
  // kept when it succeeded; otherwise it is left in *unkept (cleared
  // first), which the caller searches and drops.
  const EndpointList& List(EndpointList* unkept);

 private:
  const PassContext& pass_;
  std::optional<EndpointList> kept_;
};

// Finds the endpoint's plug-in key in the active endpoints of `active`: for
// the LFX, then the GFX class that is set, the first listed record of the
// endpoint's GUID whose post-mix (GFX side) or else pre-mix (LFX side) class
// is that class, and the plug-in key of its IDT name on that side. The side
// follows the slot the class is in, not the key it was read from (see
// HostedByIdtPlugin for why detection pairs differently). The caller passes
// an empty path; it stays empty when false is returned. A plug-in key that
// is a registry link, or lies below one, is not taken: when no side finds a
// key but one met a link, false is returned and *met, when given, says where
// the first link is (the endpoint's settings then have no place: the
// settings locator names none).
bool FindIdtPluginKey(ActiveEndpoints& active, const GuidText& endpoint, std::u16string* path,
                      LinkMet* met = nullptr);
// The same with a list of its own, selected as `pass` selects, for a lookup
// made outside a pass's seeding loop.
bool FindIdtPluginKey(const PassContext& pass, const GuidText& endpoint, std::u16string* path,
                      LinkMet* met = nullptr);

// One attempt of FindIdtPluginKey with one IDT class. *met as above, when
// the attempt met a link.
bool LocateInActiveEndpoints(ActiveEndpoints& active, const GuidText& idtClass,
                             const GuidText& endpoint, std::u16string* path,
                             LinkMet* met = nullptr);

}  // namespace vexlo
