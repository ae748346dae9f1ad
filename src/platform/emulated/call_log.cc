// Counting and logging every platform call, and failing the calls that a
// fault matches.

#include "platform/emulated/emulated_machine.h"

#include "platform/emulated/machine_impl.h"

namespace vexlo {

void EmulatedMachine::Impl::Record(const char* operation, std::u16string path) {
  Count(operation);
  if (callLog) calls.push_back(Call{operation, std::move(path)});
}

bool EmulatedMachine::Impl::Enter(const char* operation, std::u16string path, bool failable,
                                  std::int32_t* status) {
  bool failed = false;
  if (failable) {
    for (ActiveFault& f : faults) {
      if (!f.fault.operation.empty() && f.fault.operation != operation) continue;
      if (!emulated::NameContains(path, f.fault.pathContains)) continue;
      ++f.matches;
      if (!failed && (f.fault.nth == 0 || f.matches == f.fault.nth)) {
        failed = true;
        *status = f.fault.status;
      }
    }
  }
  Record(operation, std::move(path));
  return failed;
}

std::uint64_t EmulatedMachine::CallCount(std::string_view operation) const {
  emulated::MachineLock lock(impl_->mu);
  if (operation.empty()) return impl_->callTotal;
  std::uint64_t n = 0;
  const auto add = [&](const Impl::CallCounter& c) {
    if (c.operation != nullptr && operation == c.operation) n += c.count;
  };
  for (const Impl::CallCounter& c : impl_->callCounts) add(c);
  for (const Impl::CallCounter& c : impl_->moreCallCounts) add(c);
  return n;
}

const std::vector<EmulatedMachine::Call>& EmulatedMachine::Calls() const { return impl_->calls; }

void EmulatedMachine::ResetCalls() {
  emulated::MachineLock lock(impl_->mu);
  impl_->calls.clear();
  impl_->callTotal = 0;
  impl_->callCounts.fill(Impl::CallCounter{});
  impl_->moreCallCounts.clear();
}

void EmulatedMachine::SetCallLog(bool keep) {
  emulated::MachineLock lock(impl_->mu);
  impl_->callLog = keep;
  if (!keep) std::vector<Call>().swap(impl_->calls);
}

void EmulatedMachine::AddFault(const Fault& fault) {
  emulated::MachineLock lock(impl_->mu);
  impl_->faults.push_back(Impl::ActiveFault{fault, 0});
}

void EmulatedMachine::ClearFaults() {
  emulated::MachineLock lock(impl_->mu);
  impl_->faults.clear();
}

}  // namespace vexlo
