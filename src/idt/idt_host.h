#pragma once

// Endpoints whose effects are hosted by the IDT driver's APO with the
// product's plug-in registered below the driver's keys.

#include <string>

#include "discovery/endpoint_record.h"
#include "discovery/enumeration.h"
#include "ids/guid_text.h"

namespace vexlo {

// Which IDT APO key: LFX pairs with an endpoint's pre-mix class, GFX with its
// post-mix class.
enum class IdtSide { kLfx, kGfx };

// The IDT name key, {D04E05A6-594B-4fb6-A80D-01AF5EED7D1D},9, parsed once.
const PropertyKeyText& IdtNameKey();

// Reads "ApoClsIdIDT" of the side's key into *cls (reset first). True when
// the class read is set.
bool ReadIdtApoClsid(IdtSide side, GuidText* cls);

// The endpoint's IDT name: from the device's property store when it holds a
// VT_LPWSTR (even an empty one), else from the endpoint's FxProperties key
// (a terminated REG_SZ/REG_EXPAND_SZ of at most 254 characters; empty counts
// as none). `device` is lent. False (and an empty name) when there is none.
bool ReadIdtEndpointName(Device* device, const GuidText& endpoint, std::u16string* name);

// Tests for "SOFTWARE\\IDT\\APO\\<side>\\" + name + "\\plugins\\Vexlo". True
// when it exists; *path then holds it, else *path is empty.
bool IdtPluginKeyExists(IdtSide side, const std::u16string& name, std::u16string* path);

// Sets record->hostKind to kHostKindIdtPlugin when the endpoint's effect is
// the IDT APO with the product's plug-in present, else to kHostKindNotHosted.
void DetectIdtHost(EndpointRecord* record);
// The same with FxPropertiesPath(record->endpointId) already built.
void DetectIdtHost(EndpointRecord* record, const std::u16string& fxPath);

// Finds the endpoint's plug-in key by enumerating the active endpoints again,
// selected as `pass` selects them. The caller passes an empty path; it stays
// empty when false is returned.
bool FindIdtPluginKey(const PassContext& pass, const GuidText& endpoint, std::u16string* path);

// One attempt of FindIdtPluginKey with one IDT class.
bool LocateInActiveEndpoints(const PassContext& pass, const GuidText& idtClass,
                             const GuidText& endpoint, std::u16string* path);

}  // namespace vexlo
