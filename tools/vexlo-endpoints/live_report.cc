// What a live read could not read, in words (every build: the tests read it).

#include <ostream>

#include "error_names.h"
#include "ids/utf.h"
#include "live_machine.h"
#include "report_text.h"

namespace vexlo::tool {

// `u.path` lacks the root, so it is put in front here. kContent and kAccessList each also name the
// half that was read, so the reader knows the key is only partly missing.
std::string UnreadableSentence(const LiveUnreadable& u) {
  std::string text = "HKEY_LOCAL_MACHINE\\" + Printable(u.path, false);
  switch (u.what) {
    case LiveUnreadable::What::kKey:
      text += ": the key could not be opened";
      break;
    case LiveUnreadable::What::kContent:
      text += ": its values and subkeys could not be read (its access list was)";
      break;
    case LiveUnreadable::What::kAccessList:
      text += ": its access list could not be read (its values and subkeys were)";
      break;
  }
  return text + ": error " + DescribeLastError(u.error);
}

void TellUnreadable(const LiveReadResult& read, std::ostream& err) {
  for (const LiveUnreadable& u : read.unreadable) {
    err << "vexlo-endpoints: --live: could not read " << UnreadableSentence(u) << "\n";
  }
  // Left-out entries come as one total without their keys, and zero prints nothing, so a read that
  // missed nothing stays silent.
  if (read.entriesLeftOut != 0) {
    err << "vexlo-endpoints: --live: warning: " << read.entriesLeftOut
        << " access-list entries of kinds the emulated machine does not model (object or callback "
           "entries) were left out\n";
  }
}

}  // namespace vexlo::tool
