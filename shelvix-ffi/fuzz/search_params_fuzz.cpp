// The advanced search's parameters through shelvix_search, on a small local
// library.

#include <string>

#include "envelope_check.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string config =
        shelvix::Json{{"source", "local"}, {"local_dir", shelvix::fuzz::seed_library()}}.dump();
    const std::string params(reinterpret_cast<const char*>(data), size);
    shelvix::fuzz::check_envelope(shelvix_search(config.c_str(), params.c_str()));
    return 0;
}
