// The text patterns of META-INF/container.xml and the package document,
// fed directly: inside an archive most mutations would only break the CRC.

#include <string_view>

#include "epub/epub.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace shelvix::epub;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)first_capture(Pattern::container_opf_path, text);
    (void)cover_href(text, manifest_hrefs(text));
    return 0;
}
