#include "common/async.h"

#include <pthread.h>

namespace shelvix::detail {

void name_blocking_thread() { pthread_setname_np(pthread_self(), "shelvix-block"); }

}  // namespace shelvix::detail
