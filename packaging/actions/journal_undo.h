#pragma once

// Putting back what a journal says an install's initialise changed.

#include <cstddef>
#include <vector>

#include "journal_entry.h"
#include "platform/platform.h"
#include "platform/safe_keys.h"

namespace vexlo::setup {

// What a rollback did, for the installer log.
struct RollbackResult {
  std::size_t undone = 0;
  std::size_t failed = 0;  // entries that could not be undone or read
  // Where an entry's key path now holds a registry link: the entries below
  // it were not undone, nothing was done through the link. Each link once.
  std::vector<LinkMet> linksRefused;
  // Links met below keys initialise created, deleted as the links (their
  // targets keep every key and value).
  std::size_t linksDeleted = 0;
};

// Undoes the entries, newest first, on the platform. Every key it acts on
// is opened as itself one component at a time from HKEY_LOCAL_MACHINE, and
// a created key's tree is deleted key by key (DeleteTreeNoLinks).
RollbackResult UndoEntries(Platform& platform, const std::vector<JournalEntry>& entries);

}  // namespace vexlo::setup
