/*
 * An atomic exchange admits one holder; only the slot that found false clears the flag again.
 */
#include "kobo/sync/copy_slot.h"

#include <atomic>

namespace shelvix::kobo::sync {
namespace {

std::atomic<bool> copy_running{false};

}  // namespace

CopySlot::CopySlot() : held_(!copy_running.exchange(true)) {}

CopySlot::~CopySlot() {
    if (held_) copy_running.store(false);
}

}  // namespace shelvix::kobo::sync
