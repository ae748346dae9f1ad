#pragma once

// The actions that make initialise undoable: initialise over a journal, the
// rollback that puts back what the journal says it changed, and the commit
// that discards the journal. Each takes the installer's CustomActionData,
// which names the journal (the product code, a braced GUID), and works on
// `platform` (the installer's entry points give the build's own).

#include <cstddef>
#include <string_view>

#include "journal_entry.h"
#include "journal_store.h"
#include "journal_undo.h"
#include "journaling_platform.h"
#include "setup_actions.h"

namespace vexlo::setup {

// Without data, initialise as RunInitializeAction, with nothing journaled
// (a package that sets no CustomActionData, or one with rollback disabled).
// Data that is not a braced GUID fails the install and changes nothing; a
// journal that cannot be started likewise. Otherwise RunInitializeAction
// over a JournalingPlatform around `platform`.
ActionReport RunJournaledInitializeAction(Platform& platform, std::u16string_view customActionData);

// Undoes what the named journal holds, newest first, then discards it.
// Always ERROR_SUCCESS (the installer ignores a rollback action's result);
// the message tells how many changes were undone and how many could not be,
// names the registry links (up to kLinksTold of them) that stood where a
// change was to be undone and were not followed, and counts the links met
// below keys initialise made, deleted as the links.
ActionReport RunRollbackAction(Platform& platform, std::u16string_view customActionData);
inline constexpr std::size_t kLinksTold = 3;

// Discards the named journal. Always ERROR_SUCCESS.
ActionReport RunCommitAction(Platform& platform, std::u16string_view customActionData);

}  // namespace vexlo::setup
