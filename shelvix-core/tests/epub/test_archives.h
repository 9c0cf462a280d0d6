#pragma once
// Test archives made with the real tools (python's zipfile, 7-Zip, zstd, zip)
// through make_test_zip.py, and the EPUB documents that go into them.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace shelvix::epub::testing {

struct Entry {
    std::string name;
    std::string data;
};

// Packs the entries into `zip` with the method (see make_test_zip.py), or
// adds them when it exists. Throws when a tool fails.
void pack(const std::filesystem::path& zip, std::string_view method,
          const std::vector<Entry>& entries);

// Adds an entry of `size` zero bytes ("deflate" or "deflate64").
void pack_zeros(const std::filesystem::path& zip, std::string_view method, std::string_view name,
                std::size_t size);

// Damage to one entry's headers, local and central alike.
void flip_crc_bit(const std::filesystem::path& zip, std::string_view name);
void set_declared_size(const std::filesystem::path& zip, std::string_view name, std::size_t size);

std::string container_xml(std::string_view opf_path);

// A package document whose manifest holds the given items, each written as
// given (e.g. R"(<item id="c" href="c.jpg"/>)"), after the metadata lines.
std::string package_document(std::string_view metadata, std::string_view items);

// Compressible bytes that look nothing alike from one seed to another.
std::string sample_bytes(std::size_t size, unsigned seed);

Bytes bytes_of(std::string_view text);
Bytes file_bytes(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view data);

}  // namespace shelvix::epub::testing
