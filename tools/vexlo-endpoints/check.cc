/*
 * Judges a machine from a trial run of initialise plus the endpoint report, and renders the
 * judgement as text or JSON. CheckMachine first assigns the keys the trial changed to endpoints,
 * then adds reasons in a fixed order: the product root, the endpoints in report order, and last
 * the changed keys that no endpoint owns. The two renderers read only the finished verdict's
 * reasons, keep that order, and treat an empty list as success. Neither prints the unjudged
 * remarks, so the caller has to pass those on itself.
 */
#include "check.h"

#include "error_names.h"
#include "ids/known_ids.h"
#include "ids/utf.h"
#include "report_text.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::tool {

namespace {

// Compares the characters, not the pointers, so equal codes match wherever they are stored. A null
// code matches nothing.
bool Is(const char* code, const char* wanted) {
  return code != nullptr && std::string(code) == wanted;
}

bool HasNote(const EndpointNotes& n, const char* code) {
  for (const char* note : n.notes) {
    if (Is(note, code)) return true;
  }
  return false;
}

// ""Name": ", or nothing for an endpoint without a name (the reason names
// its key).
std::string Endpoint(const EndpointNotes& n) {
  return n.name ? "\"" + Printable(*n.name, false) + "\": " : std::string();
}

std::string JsonString(std::u16string_view s) { return "\"" + Printable(s, true) + "\""; }

// For text already in UTF-8: it goes through UTF-16 so that keys and reason texts share the same
// escaping.
std::string JsonString(const std::string& utf8) {
  return JsonString(std::u16string_view(Utf16(utf8)));
}

}  // namespace

// Row i of the report, entry i of notes.endpoints and changed[i] must describe the same endpoint;
// the loops index all three alike without checking sizes. The tests on an endpoint are separate
// ifs, so one endpoint can give several reasons.
CheckVerdict CheckMachine(const EndpointReport& report, const MachineNotes& notes,
                          RootAccessState root, const std::optional<RootAccessFinding>& rootAccess,
                          const ScratchInitialise& scratch, bool strict) {
  CheckVerdict verdict;
  // Which endpoint each key the scratch export changed belongs to: its
  // settings key or its endpoint key below the root, or below them.
  std::vector<bool> changed(report.rows.size(), false);
  // Changed keys that no listed endpoint accounts for. They are held back here so that their
  // reasons come after those of the endpoints.
  std::vector<std::u16string> unowned;
  for (const std::u16string& path : scratch.changedKeys) {
    // The root, and the keys above it created with it, are judged below.
    if (InSubtree(kProductRootPath, path)) continue;
    bool owned = false;
    // The search stops at the first listed row that matches, so a path counts for one endpoint
    // only. If two rows shared a settings key, just the earlier one would be marked changed.
    for (std::size_t i = 0; i < report.rows.size() && !owned; ++i) {
      const EndpointRow& r = report.rows[i];
      // A row that is not listed owns nothing; a change below its keys ends up in `unowned` unless
      // a listed row matches it too.
      if (!r.listed) continue;
      std::u16string endpointKey = kProductRootPath;
      endpointKey += u'\\';
      endpointKey += r.endpointId.text.str();
      owned = (r.settingsKey && InSubtree(path, *r.settingsKey)) ||
              (!r.endpointId.text.empty() && InSubtree(path, endpointKey));
      if (owned) changed[i] = true;
    }
    if (!owned) unowned.push_back(path);
  }
  std::vector<CheckReason>& reasons = verdict.reasons;
  const std::u16string rootPath = kProductRootPath;
  // Where initialise stops at the root, it mends nothing at all.
  const bool rootRefused = report.rootStatus != kErrorSuccess;
  // A refused root is tested first and ends the chain, so its access list is then neither reported
  // nor noted as unjudged. Without `strict` the refusal itself adds no reason.
  if (rootRefused) {
    if (strict) {
      reasons.push_back({"root-refused", rootPath,
                         "initialize would stop at the product root and mend nothing: " +
                             RootRefusal(report.rootStatus)});
    }
  } else if (root == RootAccessState::kMissing) {
    reasons.push_back({"no-product-root", rootPath,
                       "there is no product root; initialize creates it with its access list"});
  } else if (root == RootAccessState::kChanged) {
    std::string text = rootAccess ? RootAccessListSentence(*rootAccess)
                                  : std::string(
                                        "the product root has an access list other than "
                                        "the one initialize sets");
    text += "; initialize sets it again";
    reasons.push_back({"root-access-list", rootPath, text});
  } else if (root == RootAccessState::kUnknown) {
    // This goes to `unjudged`, not to `reasons`, so an unknown access list alone still leaves the
    // verdict ok.
    verdict.unjudged.push_back(
        "the snapshot carries no access list for the product root HKEY_LOCAL_MACHINE\\" +
        Printable(rootPath, false) +
        " (a reg export carries none): its access list was not judged");
  }

  for (std::size_t i = 0; i < report.rows.size(); ++i) {
    const EndpointRow& r = report.rows[i];
    const EndpointNotes& n = notes.endpoints[i];
    const std::string who = Endpoint(n);
    // Rests on what the trial run really changed, not on the report's "would-seed" code, and
    // counts with or without `strict`.
    if (changed[i]) {
      reasons.push_back(
          {"would-seed", r.key,
           who + "not initialised: initialize would seed it" +
               (r.settingsKey ? " into HKEY_LOCAL_MACHINE\\" + Printable(*r.settingsKey, false)
                              : std::string())});
    }
    if (!strict) continue;
    // Seeded on the scratch copy, yet not marked, and nothing changed:
    // initialise cannot get further.
    const SeedingDecision* told = nullptr;
    if (scratch.seeding != nullptr) {
      const auto it = scratch.seeding->find(r.key);
      if (it != scratch.seeding->end()) told = &it->second;
    }
    // An endpoint whose keys did change is left out even when its seeding failed later, as it
    // already has "would-seed" above. One without a settings key is left to "seeds-nothing" below.
    // `told` stays null when there is no seeding map or it has no entry for this key.
    if (!changed[i] && Is(r.seeding, "would-seed") && r.settingsKey && told != nullptr &&
        !told->seeded && told->failure != kErrorSuccess && !told->link) {
      reasons.push_back({"seeding-fails", r.key,
                         who + "initialize tries to seed it and fails: last error " +
                             DescribeLastError(told->failure)});
    }
    // What initialise cannot mend, and needs a person.
    if (Is(r.seeding, "would-seed") && !r.settingsKey) {
      reasons.push_back({"seeds-nothing", r.key,
                         who + "initialize would seed it, but no settings key can be named for it "
                               "(its identifier is not a GUID)"});
    }
    if (Is(r.seeding, "blocked-by-link")) {
      reasons.push_back({"blocked-by-link", r.key,
                         who + "a registry link stands in the way of its seeding" +
                             (r.link ? ": " + LinkText(*r.link) : std::string()) +
                             "; initialize writes nothing through it until the link is removed"});
    }
    if (HasNote(n, "marked-incomplete")) {
      reasons.push_back({"marked-incomplete", r.key,
                         who + "marked initialised, but " +
                             std::to_string(n.missingFeatureKeys.size()) +
                             " feature key(s) are missing from its settings; remove the marker "
                             "and run the repair"});
    }
    if (HasNote(n, "settings-access-denied")) {
      reasons.push_back({"settings-access-denied", r.key,
                         who + "standard users cannot write " +
                             std::to_string(n.settingsAccess.size()) +
                             " of its settings keys as the root's entries allow; initialize "
                             "does not repair them"});
    }
    // Each code serves as the reason's code unchanged, and CheckReason keeps only the pointer, so
    // the string must outlive the verdict. The last branch takes every code not named before it: a
    // new code needs its own branch, or it is worded as a disabled endpoint.
    for (const char* code : n.cannotRun) {
      const std::string c = code;
      std::string text = who + "the effect cannot run: ";
      if (c == "product-in-unread-slot") {
        text += "the product is in an effect slot the passes do not read";
      } else if (c == "system-effects-disabled") {
        text += "system effects are disabled on the endpoint";
      } else {
        text += "the endpoint is disabled";
      }
      reasons.push_back({code, r.key, text});
    }
  }
  for (const std::u16string& path : unowned) {
    reasons.push_back({"other-change", path,
                       "initialize would change HKEY_LOCAL_MACHINE\\" + Printable(path, false)});
  }
  return verdict;
}

// Without reasons the result is an empty string, not a line saying that all is well.
std::string RenderCheckText(const CheckVerdict& verdict) {
  std::string out;
  for (const CheckReason& reason : verdict.reasons) {
    out +=
        std::string(reason.code) + " " + Printable(reason.key, false) + ": " + reason.text + "\n";
  }
  return out;
}

// `ok` is true exactly when there are no reasons. A reason's code is inserted without escaping, so
// codes must hold no quotes, backslashes or control characters; key and text go through
// JsonString.
std::string RenderCheckJson(const CheckVerdict& verdict) {
  std::string out = std::string("{\"schema\": 3, \"ok\": ") +
                    (verdict.reasons.empty() ? "true" : "false") + ", \"reasons\": [";
  for (std::size_t i = 0; i < verdict.reasons.size(); ++i) {
    const CheckReason& reason = verdict.reasons[i];
    // The separator goes before each entry, which avoids a trailing comma: two reasons give "[",
    // newline, first, comma and newline, second.
    out += i == 0 ? "\n" : ",\n";
    out += "  {\"code\": \"" + std::string(reason.code) + "\", \"key\": " + JsonString(reason.key) +
           ", \"text\": " + JsonString(reason.text) + "}";
  }
  // With no entries the array closes on the same line, giving `"reasons": []}`; otherwise the
  // bracket gets a line of its own.
  out += verdict.reasons.empty() ? "]}\n" : "\n]}\n";
  return out;
}

}  // namespace vexlo::tool
