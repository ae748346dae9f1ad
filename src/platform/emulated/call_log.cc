// Counting and logging every platform call.

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/machine_impl.h"

namespace vexlo {

void EmulatedMachine::Impl::Record(const char* operation, std::u16string path) {
  Count(operation);
  // The count above is taken even with the log off, so CallCount() stays right without it.
  if (callLog) calls.push_back(Call{operation, std::move(path)});
}

std::uint64_t EmulatedMachine::CallCount(std::string_view operation) const {
  emulated::MachineLock lock(impl_->mu);
  if (operation.empty()) return impl_->callTotal;
  std::uint64_t n = 0;
  for (const auto& [literal, count] : impl_->callCounts) {
    // Compares text and keeps adding, so a name held under several entries is summed.
    if (operation == literal) n += count;
  }
  return n;
}

// A lock here would end before the caller reads through the reference.
const std::vector<EmulatedMachine::Call>& EmulatedMachine::Calls() const { return impl_->calls; }

void EmulatedMachine::ResetCalls() {
  emulated::MachineLock lock(impl_->mu);
  impl_->calls.clear();
  impl_->callTotal = 0;
  impl_->callCounts.clear();
}

void EmulatedMachine::SetCallLog(bool keep) {
  emulated::MachineLock lock(impl_->mu);
  impl_->callLog = keep;
  // Swapping with an empty vector gives the log's memory back; clear() would keep its capacity.
  if (!keep) std::vector<Call>().swap(impl_->calls);
}

}  // namespace vexlo
