#include "settings/plugin_lookup.h"

#include <utility>

#include "idt/idt_host.h"

namespace vexlo {

const EndpointList& ActiveEndpoints::List(EndpointList* unkept) {
  if (kept_) return *kept_;
  unkept->clear();
  // A failed enumeration leaves an empty or partial list: searched once.
  if (Failed(EnumerateEndpoints(pass_, GuidText{}, false, unkept))) return *unkept;
  kept_ = std::move(*unkept);
  unkept->clear();
  return *kept_;
}

bool FindIdtPluginKey(ActiveEndpoints& active, const GuidText& endpoint, std::u16string* path,
                      LinkMet* met) {
  std::optional<LinkMet> firstLink;
  for (IdtSide side : {IdtSide::kLfx, IdtSide::kGfx}) {
    GuidText idtClass;
    if (!ReadIdtApoClsid(side, &idtClass)) continue;
    LinkMet link;
    if (LocateInActiveEndpoints(active, idtClass, endpoint, path, &link)) return true;
    if (!link.path.empty() && !firstLink) firstLink = std::move(link);
  }
  path->clear();
  if (firstLink && met != nullptr) *met = std::move(*firstLink);
  return false;
}

bool FindIdtPluginKey(const PassContext& pass, const GuidText& endpoint, std::u16string* path,
                      LinkMet* met) {
  ActiveEndpoints active(pass);
  return FindIdtPluginKey(active, endpoint, path, met);
}

bool LocateInActiveEndpoints(ActiveEndpoints& active, const GuidText& idtClass,
                             const GuidText& endpoint, std::u16string* path, LinkMet* met) {
  path->clear();
  EndpointList unkept;
  const EndpointList& list = active.List(&unkept);

  const EndpointRecord* found = nullptr;
  IdtSide side = IdtSide::kLfx;
  for (const EndpointRecord& r : list) {
    if (r.endpointId.guid != endpoint.guid) continue;
    if (r.postMixClass.guid == idtClass.guid) {
      found = &r;
      side = IdtSide::kGfx;
      break;
    }
    if (r.preMixClass.guid == idtClass.guid) {
      found = &r;
      side = IdtSide::kLfx;
      break;
    }
  }
  if (found == nullptr) return false;

  std::u16string name;
  if (!ReadIdtEndpointName(found->device.get(), endpoint, &name)) return false;
  return IdtPluginKeyExists(side, name, path, met);
}

}  // namespace vexlo
