/*
 * Runs initialise over a registry journal and later undoes or discards that journal, turning each
 * outcome into a status and a message for the installer log. The three actions share no memory:
 * the journal, found again by the name in CustomActionData, is the only thing passed between them.
 * Initialise starts it and writes to it, after which either rollback replays and discards it or
 * commit discards it unread. Only initialise can report failure.
 */
#include "rollback_actions.h"

#include <string>
#include <vector>

#include "error_names.h"
#include "ids/guid_text.h"
#include "platform/platform.h"

namespace vexlo::setup {

namespace {

std::string Described(Status status) {
  return tool::DescribeLastError(static_cast<std::uint32_t>(status));
}

}  // namespace

ActionReport RunJournaledInitializeAction(Platform& platform,
                                          std::u16string_view customActionData) {
  if (customActionData.empty()) return RunInitializeAction(platform);
  std::u16string name;
  if (!ValidJournalName(customActionData, &name)) {
    return {kErrorInstallFailure,
            "InitializeEndpointsAction: CustomActionData '" + Utf8(customActionData) +
                "' is not a braced GUID naming the rollback journal; nothing changed"};
  }
  JournalStore journal(platform, name);
  // Begin first deletes a journal left under the same name, so a later rollback cannot replay
  // entries of an earlier run.
  const Status begun = journal.Begin();
  if (begun != kErrorSuccess) {
    return {kErrorInstallFailure,
            "InitializeEndpointsAction: could not start the rollback journal: error " +
                Described(begun)};
  }
  // The store keeps the bare platform, so its own writes are not journaled; only those initialise
  // makes through the wrapper are.
  JournalingPlatform journaling(platform, journal);
  return RunInitializeAction(journaling);
}

ActionReport RunRollbackAction(Platform& platform, std::u16string_view customActionData) {
  std::u16string name;
  if (!ValidJournalName(customActionData, &name)) {
    return {kErrorSuccess, "RollbackEndpointsAction: CustomActionData '" + Utf8(customActionData) +
                               "' names no rollback journal; nothing undone"};
  }
  JournalStore journal(platform, name);
  std::vector<JournalEntry> entries;
  std::size_t unreadable = 0;
  const Status loaded = journal.Load(&entries, &unreadable);
  if (loaded == kErrorFileNotFound) {
    return {kErrorSuccess, "RollbackEndpointsAction: no rollback journal; nothing undone"};
  }
  if (loaded != kErrorSuccess) {
    // The journal is kept: what it holds is still the only record.
    return {kErrorSuccess, "RollbackEndpointsAction: could not read the rollback journal: error " +
                               Described(loaded)};
  }
  const RollbackResult result = UndoEntries(platform, entries);
  // Discarded even when some entries failed, so the counts below are taken from the result, not
  // the journal.
  journal.Discard();
  std::string message = "RollbackEndpointsAction: " + std::to_string(result.undone) +
                        " change(s) of initialise undone";
  // With 10 entries stored, 1 undecodable and 2 whose undo fails, the message says 7 undone and 3
  // not.
  if (result.failed + unreadable != 0) {
    message += ", " + std::to_string(result.failed + unreadable) + " could not be undone";
  }
  const std::vector<LinkMet>& links = result.linksRefused;
  if (!links.empty()) {
    message += "; registry link(s) not followed:";
    // Five refused links give three names, then "and 2 more".
    for (std::size_t i = 0; i < links.size() && i < kLinksTold; ++i) {
      message +=
          (i == 0 ? " " : ", ") + Utf8(links[i].path) + " (to " +
          (links[i].target.empty() ? std::string("an unreadable target") : Utf8(links[i].target)) +
          ")";
    }
    if (links.size() > kLinksTold) {
      message += " and " + std::to_string(links.size() - kLinksTold) + " more";
    }
  }
  if (result.linksDeleted != 0) {
    message += "; " + std::to_string(result.linksDeleted) +
               " registry link(s) below keys initialise made deleted as links, their targets kept";
  }
  return {kErrorSuccess, message};
}

ActionReport RunCommitAction(Platform& platform, std::u16string_view customActionData) {
  std::u16string name;
  if (!ValidJournalName(customActionData, &name)) {
    return {kErrorSuccess, "CommitEndpointsAction: CustomActionData '" + Utf8(customActionData) +
                               "' names no rollback journal; nothing discarded"};
  }
  JournalStore journal(platform, name);
  // Discard returns no status, so the message is the same when no journal existed.
  journal.Discard();
  return {kErrorSuccess, "CommitEndpointsAction: rollback journal discarded"};
}

}  // namespace vexlo::setup
