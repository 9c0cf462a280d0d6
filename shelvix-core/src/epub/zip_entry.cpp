#include "epub/zip_entry.h"

#include <archive.h>
#include <archive_entry.h>
#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <memory>

#include "common/posix_file.h"
#include "epub/deflate64_entry.h"
#include "epub/epub.h"

namespace shelvix::epub {
namespace {

// libarchive gives no UTF-8 entry names (and warns) while the character type
// is plain ASCII, as in a program started without LANG. Its zip reader's
// hdrcharset option does not help: the names are still turned into the
// current character type. Only the calling thread's LC_CTYPE is switched, for
// the time of one archive read: setlocale would change it for the whole
// process, the GUI's threads included, while they may be using it.
class Utf8CharacterType {
public:
    Utf8CharacterType() {
        if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
        // Made once (a static's initialisation is thread-safe) and never freed:
        // threads may still use it while the process exits.
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        if (utf8) previous_ = uselocale(utf8);
    }
    ~Utf8CharacterType() {
        if (previous_) uselocale(previous_);
    }
    Utf8CharacterType(const Utf8CharacterType&) = delete;
    Utf8CharacterType& operator=(const Utf8CharacterType&) = delete;

private:
    locale_t previous_{};  // the thread's own locale or LC_GLOBAL_LOCALE
};

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string_view name_of(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (!name) name = archive_entry_pathname(entry);
    return name ? std::string_view(name) : std::string_view();
}

// The current entry's data; CRC-32 and sizes checked by libarchive and here.
std::optional<Bytes> read_data(archive* a, archive_entry* entry, const std::filesystem::path& zip,
                               std::string_view name, std::size_t limit) {
    if (archive_entry_is_encrypted(entry)) return std::nullopt;
    const bool size_known = archive_entry_size_is_set(entry);
    const la_int64_t declared = archive_entry_size(entry);
    if (size_known && (declared < 0 || static_cast<std::uint64_t>(declared) > limit)) {
        return std::nullopt;
    }

    constexpr std::size_t chunk = 64 * 1024;
    Bytes data;
    while (true) {
        const std::size_t had = data.size();
        data.resize(had + chunk);
        const la_ssize_t n = archive_read_data(a, data.data() + had, chunk);
        if (n < 0) {
            // libarchive refuses Deflate64 before producing any data.
            if (n == ARCHIVE_FAILED && had == 0) return read_deflate64_entry(zip, name, limit);
            return std::nullopt;  // includes a bad CRC, reported as a warning
        }
        data.resize(had + static_cast<std::size_t>(n));
        if (n == 0) break;
        if (data.size() > limit) return std::nullopt;
    }
    if (size_known && data.size() != static_cast<std::uint64_t>(declared)) return std::nullopt;
    return data;
}

}  // namespace

std::optional<Bytes> read_zip_entry(const std::filesystem::path& zip, std::string_view name,
                                    std::size_t limit) {
    // Over every libarchive call, name_of's included: libarchive reads the
    // character type when it converts a name.
    const Utf8CharacterType utf8_names;
    // Opened here rather than by libarchive, whose open of a FIFO named
    // book.epub would wait for a writer. Dropped after the archive.
    auto file = open_regular_file(zip);
    if (!file) return std::nullopt;
    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a) return std::nullopt;
    if (archive_read_support_format_zip_seekable(a.get()) != ARCHIVE_OK) return std::nullopt;
    if (archive_read_open_fd(a.get(), file->fd.get(), 64 * 1024) != ARCHIVE_OK) return std::nullopt;
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF) return std::nullopt;
        // A warning here concerns the header (a name in another character
        // set, say); the data is checked on its own.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::nullopt;
        if (name_of(entry) == name) return read_data(a.get(), entry, zip, name, limit);
    }
}

std::optional<Bytes> read_entry(const std::filesystem::path& epub, std::string_view name) {
    return read_zip_entry(epub, name, max_entry_bytes);
}

}  // namespace shelvix::epub
