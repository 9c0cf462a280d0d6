// The cover entry. Cover lookup and resizing are not part of this build yet:
// every request answers "no image", which the GUI shows as no cover.

#include "shelvix_ffi.h"

extern "C" ShelvixBytes shelvix_fetch_cover(const char*, const char*, uint32_t, uint32_t) {
    return ShelvixBytes{nullptr, 0};
}
