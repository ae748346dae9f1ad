#pragma once

// The endpoints report as people and scripts read it: JSON, the table that
// fits a terminal (or every column with --wide), and the choice of endpoints
// by selector.

#include <string>
#include <vector>

#include "endpoint_notes.h"
#include "endpoints_report.h"

namespace vexlo::tool {

// Display text of registry text: UTF-16 to UTF-8. Control characters and
// unpaired surrogates, which have no UTF-8 form, are written as \uXXXX
// escapes; `json` also escapes '"' and '\'.
std::string Printable(std::u16string_view s, bool json);

// "KEY is a link to TARGET", for people: a registry link a pass met.
std::string LinkText(const LinkMet& link);

// Why the initialise pass stops at the product root: "last error ..." and,
// for ERROR_ACCESS_DENIED, whose the right it lacks is.
std::string RootRefusal(Status status);

// A note of an endpoint as a sentence for people, with what the notes know
// of it (which slot, which keys, which rights) and the remedy.
std::string EndpointNoteText(const std::string& code, const EndpointRow& row,
                             const EndpointNotes& notes);

// `endpoints --json`: one object of schema 2 (fields are only added to it), one endpoint per line.
std::string RenderJson(const EndpointReport& report, const MachineNotes& notes);

// The same facts as an aligned table. Without `wide` it fits 120 columns:
// key, name, state, listed, why and seeding, and each note of an endpoint as
// a sentence below its row. `wide` adds every other column.
std::string RenderTable(const EndpointReport& report, const MachineNotes& notes, bool wide);

// Keeps only the rows that one of `selectors` matches: the endpoint's key
// (any case), its item ID (any case), or a text contained in its name (case
// folded). False with *error set, and nothing changed, when a selector
// matches no endpoint.
bool SelectEndpoints(const std::vector<std::string>& selectors, EndpointReport* report,
                     MachineNotes* notes, std::string* error);

}  // namespace vexlo::tool
