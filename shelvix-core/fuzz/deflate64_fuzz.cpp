// Raw Deflate64 streams into our own inflater.

#include <cstdlib>

#include "epub/deflate64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kMaxOutput = 1 << 20;
    const std::span<const std::uint8_t> stream(data, size);
    const auto out = shelvix::epub::inflate64(stream, kMaxOutput);
    // The limit holds exactly: one byte less than the data must be refused.
    if (out && !out->empty() && shelvix::epub::inflate64(stream, out->size() - 1)) std::abort();
    return 0;
}
