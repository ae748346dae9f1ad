// The machine as a whole: its state's life, the caller's thread state and
// program width, and what is still open or alive.

#include "platform/emulated/emulated_machine.h"

#include "platform/emulated/machine_impl.h"

namespace vexlo {

EmulatedMachine::Impl::~Impl() {
  for (const emulated::DescriptorObject* d : descriptors) delete d;
}

emulated::ThreadState& EmulatedMachine::Impl::Thread() {
  return threads[std::this_thread::get_id()];
}

EmulatedMachine::EmulatedMachine() : impl_(std::make_unique<Impl>()) {}
EmulatedMachine::~EmulatedMachine() = default;

void EmulatedMachine::SetLastError(std::uint32_t code) {
  emulated::MachineLock lock(impl_->mu);
  impl_->Record("SetLastError", u"");
  impl_->Thread().lastError = code;
}

std::uint32_t EmulatedMachine::GetLastError() {
  emulated::MachineLock lock(impl_->mu);
  impl_->Record("GetLastError", u"");
  return impl_->Thread().lastError;
}

// --- The caller ---

void EmulatedMachine::SetCaller(Caller caller) {
  emulated::MachineLock lock(impl_->mu);
  impl_->caller = caller;
}

EmulatedMachine::Caller EmulatedMachine::caller() const {
  emulated::MachineLock lock(impl_->mu);
  return impl_->caller;
}

// --- Resources ---

std::size_t EmulatedMachine::OpenHandleCount() const {
  emulated::MachineLock lock(impl_->mu);
  return impl_->handles.size();
}

std::size_t EmulatedMachine::LiveObjectCount() const {
  emulated::MachineLock lock(impl_->mu);
  return impl_->liveObjects + impl_->descriptors.size();
}

// In this file, next to the machine's constructor, so that a static link that
// needs one always finds the other.
EmulatedMachine& ProcessEmulatedMachine() {
  static EmulatedMachine machine;
  return machine;
}

}  // namespace vexlo
