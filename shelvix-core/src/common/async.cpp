/*
 * Labels a blocking thread; Linux allows 15 characters, this takes 13.
 */
#include "common/async.h"

#include <pthread.h>

namespace shelvix::detail {

void name_blocking_thread(std::thread& thread) { pthread_setname_np(thread.native_handle(), "shelvix-block"); }

}  // namespace shelvix::detail
