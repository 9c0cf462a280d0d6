// The library description every library entry receives, read by the JSON
// reader and library_config and then handed to the entries. "@LIB@" in the
// input stands for a small local library, so the entries get past the
// configuration often.

#include <string>
#include <variant>

#include "envelope_check.h"
#include "fuzz_support.h"
#include "json_argument.h"
#include "library_config.h"

namespace {

std::string with_library(std::string text) {
    const std::string& dir = shelvix::fuzz::seed_library();
    for (std::size_t at = 0; (at = text.find("@LIB@", at)) != std::string::npos; at += dir.size()) {
        text.replace(at, 5, dir);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace shelvix;
    const std::string text = with_library(std::string(reinterpret_cast<const char*>(data), size));
    if (const auto config = ffi::parse_json_argument(text, ffi::kBadConfigJson)) {
        const auto library = ffi::library_config(*config);
        // An SMB library would have the fuzzer connect to whatever host it
        // wrote; only the reader sees those.
        if (library && !std::holds_alternative<db::LocalLibrary>(*library)) return 0;
    }
    const char* config = text.c_str();  // up to the first NUL, as a C caller passes it
    fuzz::check_envelope(shelvix_test_library(config));
    fuzz::check_envelope(shelvix_browse(config, "tags", false, false));
    fuzz::check_envelope(shelvix_probe_metadata_stale(config));
    return 0;
}
