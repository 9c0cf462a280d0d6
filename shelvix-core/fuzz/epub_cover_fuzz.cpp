// An EPUB from someone else's library, read for its cover: the container,
// the package document, the manifest and every compression method
// libarchive or our Deflate64 inflater decodes.

#include "epub/epub.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static shelvix::fuzz::InputFile file;
    (void)shelvix::epub::cover_image(file.hold(data, size));
    return 0;
}
