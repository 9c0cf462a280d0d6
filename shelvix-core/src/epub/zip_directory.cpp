/*
 * Locates one archive member by name using positioned reads and returns its header fields plus the
 * offset of its data. The search runs backwards through the file's tail for the end record, then
 * forwards through the central directory, then to the member's local header. Each offset and
 * length found on disk is checked against the bytes at hand before it is used, and a failed check
 * ends the lookup with nothing.
 */
#include "epub/zip_directory.h"

#include <algorithm>

namespace shelvix::epub {

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path) {
    auto opened = open_regular_file(path);
    if (!opened) return;
    // The size is taken once, at opening, and bounds all later reads. When opening fails both
    // members keep their defaults, so read returns nothing.
    size_ = opened->size;
    fd_ = std::move(opened->fd);
}

std::optional<Bytes> ReadOnlyFile::read(std::uint64_t offset, std::size_t length) const {
    // Comparing length with size_ - offset, after offset is known not to exceed size_, avoids the
    // wraparound that offset + length could have.
    if (!fd_.is_open() || offset > size_ || length > size_ - offset) return std::nullopt;
    Bytes bytes(length);
    if (!read_exactly_at(fd_.get(), offset, bytes)) return std::nullopt;
    return bytes;
}

namespace {

constexpr std::uint32_t end_of_directory_signature = 0x06054b50;
constexpr std::uint32_t directory_entry_signature = 0x02014b50;
constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::size_t end_of_directory_size = 22;
constexpr std::size_t directory_entry_size = 46;
constexpr std::size_t local_header_size = 30;
constexpr std::size_t max_comment = 0xFFFF;

// Little-endian, so the bytes 0x34 0x12 give 0x1234. There is no bounds check here: callers make
// sure that at + 1 lies inside the buffer.
std::uint16_t u16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t u32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

struct Directory {
    std::uint64_t offset;
    std::uint32_t size;
    std::uint16_t entries;
};

// The end-of-central-directory record: the last one whose comment ends
// within the file.
std::optional<Directory> find_directory(const ReadOnlyFile& file) {
    if (file.size() < end_of_directory_size) return std::nullopt;
    // The comment length is a 16-bit field, so the record starts at most 22 + 65535 = 65557 bytes
    // before the end, and reading that much is enough.
    const std::uint64_t tail_size =
        std::min<std::uint64_t>(file.size(), end_of_directory_size + max_comment);
    const std::uint64_t tail_start = file.size() - tail_size;
    const auto tail = file.read(tail_start, static_cast<std::size_t>(tail_size));
    if (!tail) return std::nullopt;
    // Starts at the last position where a whole record fits and goes down to 0 inclusive. In a
    // tail of 100 bytes the first position tried is 78.
    for (std::size_t at = tail->size() - end_of_directory_size + 1; at-- > 0;) {
        if (u32(*tail, at) != end_of_directory_signature) continue;
        if (at + end_of_directory_size + u16(*tail, at + 20) > tail->size()) continue;
        const std::uint16_t disk = u16(*tail, at + 4);
        const std::uint16_t directory_disk = u16(*tail, at + 6);
        const std::uint16_t entries_here = u16(*tail, at + 8);
        const std::uint16_t entries = u16(*tail, at + 10);
        const std::uint32_t size = u32(*tail, at + 12);
        const std::uint32_t offset = u32(*tail, at + 16);
        if (disk != 0 || directory_disk != 0 || entries_here != entries) return std::nullopt;
        if (entries == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) return std::nullopt;
        // The directory has to end at or before its end record; the 64-bit sum cannot wrap.
        if (std::uint64_t{offset} + size > tail_start + at) return std::nullopt;
        return Directory{offset, size, entries};
    }
    return std::nullopt;
}

}  // namespace

std::optional<ZipEntryInfo> find_zip_entry(const ReadOnlyFile& file, std::string_view name) {
    const auto directory = find_directory(file);
    if (!directory) return std::nullopt;
    const auto records = file.read(directory->offset, directory->size);
    if (!records) return std::nullopt;

    std::size_t at = 0;
    for (std::uint32_t i = 0; i < directory->entries; ++i) {
        // at never exceeds the buffer size, because it advances only by a record_size already
        // checked to fit, so this subtraction cannot wrap.
        if (records->size() - at < directory_entry_size) return std::nullopt;
        if (u32(*records, at) != directory_entry_signature) return std::nullopt;
        const std::size_t name_length = u16(*records, at + 28);
        const std::size_t record_size =
            directory_entry_size + name_length + u16(*records, at + 30) + u16(*records, at + 32);
        if (records->size() - at < record_size) return std::nullopt;
        const std::string_view entry_name(
            reinterpret_cast<const char*>(records->data()) + at + directory_entry_size, name_length);
        if (entry_name != name) {
            at += record_size;
            continue;
        }

        ZipEntryInfo info;
        info.flags = u16(*records, at + 8);
        info.method = u16(*records, at + 10);
        info.crc32 = u32(*records, at + 16);
        info.compressed_size = u32(*records, at + 20);
        info.size = u32(*records, at + 24);
        const std::uint64_t header_offset = u32(*records, at + 42);
        if (info.compressed_size == 0xFFFFFFFF || info.size == 0xFFFFFFFF ||
            header_offset == 0xFFFFFFFF) {
            return std::nullopt;  // sizes in a ZIP64 extra field
        }
        const auto header = file.read(header_offset, local_header_size);
        if (!header || u32(*header, 0) != local_header_signature) return std::nullopt;
        // The local header has its own name and extra-field lengths, and the extra field may
        // differ from the directory's, so they are read here. A header at 100 with an 8-byte name
        // and no extra field puts the data at 138.
        info.data_offset = header_offset + local_header_size + u16(*header, 26) + u16(*header, 28);
        // The data must end before the central directory starts.
        if (info.data_offset > directory->offset ||
            info.compressed_size > directory->offset - info.data_offset) {
            return std::nullopt;
        }
        return info;
    }
    return std::nullopt;
}

}  // namespace shelvix::epub
