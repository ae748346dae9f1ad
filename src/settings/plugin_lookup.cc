#include "settings/plugin_lookup.h"

#include <optional>
#include <utility>

#include "idt/idt_host.h"

namespace vexlo {

bool FindIdtPluginKey(PassContext& pass, const GuidText& endpoint, std::u16string* path,
                      LinkMet* met) {
  std::optional<LinkMet> firstLink;
  for (IdtSide side : {IdtSide::kLfx, IdtSide::kGfx}) {
    GuidText idtClass;
    if (!pass.IdtClass(side, &idtClass)) continue;
    LinkMet link;
    if (LocateInActiveEndpoints(pass, idtClass, endpoint, path, &link)) return true;
    if (!link.path.empty() && !firstLink) firstLink = std::move(link);
  }
  path->clear();
  if (firstLink && met != nullptr) *met = std::move(*firstLink);
  return false;
}

bool LocateInActiveEndpoints(PassContext& pass, const GuidText& idtClass, const GuidText& endpoint,
                             std::u16string* path, LinkMet* met) {
  path->clear();
  EndpointList unkept;
  const EndpointList& list = pass.ActiveEndpoints(&unkept);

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
  if (!ReadIdtEndpointName(pass.platform(), found->device.get(), endpoint, &name)) return false;
  return IdtPluginKeyExists(pass.platform(), side, name, path, met);
}

}  // namespace vexlo
