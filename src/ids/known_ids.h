#pragma once

// The identifiers, property keys, registry paths and value names the library
// works with, each with its registry text form.

#include <string>
#include <string_view>

#include "ids/guid.h"

namespace vexlo {

// The product's audio processing object: {6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}.
inline constexpr Guid kProductClsid{
    0x6A2F9D10, 0x3B47, 0x4C85, {0x9E, 0x21, 0xD0, 0xB7, 0xC4, 0xF3, 0xA9, 0x58}};

// {1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4: the endpoint's GUID, VT_LPWSTR.
inline constexpr PropertyKey kPkeyEndpointGuid{
    {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 4};

// {E4A7C2B9-1D58-4F63-A0B2-7C9E3D5F8146},0: asks for the endpoint to be
// included whatever its effects, VT_UI4.
inline constexpr PropertyKey kPkeyIncludeFlag{
    {0xE4A7C2B9, 0x1D58, 0x4F63, {0xA0, 0xB2, 0x7C, 0x9E, 0x3D, 0x5F, 0x81, 0x46}}, 0};

// The endpoint effect property set {D04E05A6-594B-4FB6-A80D-01AF5EED7D1D}:
// pid 1 the pre-mix (LFX) class, pid 2 the post-mix (GFX) class, both REG_SZ
// in the FxProperties key; pid 9 the IDT endpoint name.
inline constexpr Guid kFxPropertySet{
    0xD04E05A6, 0x594B, 0x4FB6, {0xA8, 0x0D, 0x01, 0xAF, 0x5E, 0xED, 0x7D, 0x1D}};
inline constexpr PropertyKey kPkeyFxPreMixClass{kFxPropertySet, 1};
inline constexpr PropertyKey kPkeyFxPostMixClass{kFxPropertySet, 2};

// The IDT endpoint name key in the text the IDT driver writes, lower-case
// "4fb6" included; the text is the value name under FxProperties.
inline constexpr char16_t kIdtNameKeyText[] = u"{D04E05A6-594B-4fb6-A80D-01AF5EED7D1D},9";

// {B81D4C6E-7F20-4A93-8D5C-1E6F0A2B9C37},5: the product's own endpoint
// property, REG_DWORD, copied into the endpoint's settings.
inline constexpr Guid kProductPropertySet{
    0xB81D4C6E, 0x7F20, 0x4A93, {0x8D, 0x5C, 0x1E, 0x6F, 0x0A, 0x2B, 0x9C, 0x37}};
inline constexpr PropertyKey kPkeyProductProperty{kProductPropertySet, 5};

// Registry paths below HKEY_LOCAL_MACHINE.
inline constexpr char16_t kRenderEndpointsPath[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
inline constexpr char16_t kFxPropertiesSubkey[] = u"FxProperties";
inline constexpr char16_t kProductRootPath[] = u"Software\\Vexlo Labs\\APO";
// The product root as its parent and its name below it: only administrators
// and the system may create keys in the parent (it lies below SOFTWARE and
// gets no access list of ours), while below the root anyone may.
inline constexpr char16_t kProductRootParentPath[] = u"Software\\Vexlo Labs";
inline constexpr char16_t kProductRootName[] = u"APO";

// An endpoint's FxProperties key: kRenderEndpointsPath, "\\", the endpoint's
// GUID text and "\\FxProperties", built to its full length (the text has no
// limit of its own here).
inline std::u16string FxPropertiesPath(std::u16string_view endpointText) {
  constexpr std::u16string_view root = kRenderEndpointsPath;
  constexpr std::u16string_view leaf = kFxPropertiesSubkey;
  std::u16string path;
  path.reserve(root.size() + 1 + endpointText.size() + 1 + leaf.size());
  path += root;
  path += u'\\';
  path += endpointText;
  path += u'\\';
  path += leaf;
  return path;
}

// "VexloEndpointIsInitialized", REG_DWORD: the marker of a seeded endpoint.
// The number written, 0x01040101 (17039617), is part of the settings layout
// the product's programs share, which may look for exactly it; it is not a
// flag set. The library itself takes any non-zero 32-bit content as set (a
// marker of 1 another program wrote counts), and only seeding writes one.
inline constexpr char16_t kMarkerValueName[] = u"VexloEndpointIsInitialized";
inline constexpr std::uint32_t kMarkerValue = 0x01040101;

}  // namespace vexlo
