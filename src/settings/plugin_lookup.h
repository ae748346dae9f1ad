#pragma once

// Where an endpoint that is seeded keeps its settings when the IDT APO hosts
// the product's plug-in for it: the plug-in key below the driver's keys,
// found in the list of the active endpoints. The settings locator
// (features.h) is its only user.

#include <string>

#include "discovery/enumeration.h"
#include "ids/guid_text.h"
#include "platform/safe_keys.h"

namespace vexlo {

// Finds the endpoint's plug-in key in the pass's list of the active endpoints
// (PassContext::ActiveEndpoints, made by the pass's first lookup): for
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
bool FindIdtPluginKey(PassContext& pass, const GuidText& endpoint, std::u16string* path,
                      LinkMet* met = nullptr);

// One attempt of FindIdtPluginKey with one IDT class. *met as above, when
// the attempt met a link.
bool LocateInActiveEndpoints(PassContext& pass, const GuidText& idtClass, const GuidText& endpoint,
                             std::u16string* path, LinkMet* met = nullptr);

}  // namespace vexlo
