#pragma once
// Finding an entry through a ZIP archive's central directory by hand, for the
// entries libarchive cannot decode itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/bytes.h"
#include "common/posix_file.h"

namespace shelvix::epub {

// A regular file opened for reading at any offset.
class ReadOnlyFile {
public:
    // Only a regular file opens (see common/posix_file.h).
    explicit ReadOnlyFile(const std::filesystem::path& path);

    bool is_open() const { return fd_.is_open(); }
    std::uint64_t size() const { return size_; }
    // Exactly length bytes at offset, or nothing.
    std::optional<Bytes> read(std::uint64_t offset, std::size_t length) const;

private:
    FileDescriptor fd_;
    std::uint64_t size_ = 0;
};

struct ZipEntryInfo {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t data_offset = 0;  // of the entry's data, past its local header
};

// The first central-directory entry whose name is exactly `name` (the raw
// bytes of the name field), with the place of its data checked to lie inside
// the file. Nothing for a multi-disk or ZIP64 archive.
std::optional<ZipEntryInfo> find_zip_entry(const ReadOnlyFile& file, std::string_view name);

}  // namespace shelvix::epub
