/*
 * Builds the archives and documents the EPUB tests read. Archive work is handed to a Python
 * script: pack, pack_zeros, flip_crc_bit and set_declared_size each turn their arguments into one
 * command line, which run_script quotes, runs to completion and checks. The XML builders and
 * sample_bytes supply the entry contents, and pack writes these to temporary source files for the
 * script to pick up. The damaging functions need an archive that has been packed before.
 */
#include "test_archives.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace shelvix::epub::testing {
namespace {

namespace fs = std::filesystem;

// A single quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
// added and the string reopened: it's becomes 'it'\''s'.
std::string shell_quoted(std::string_view arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The first argument names the script's command. A non-zero status covers both a failing script
// and a shell that could not start it.
void run_script(const std::vector<std::string>& args) {
    std::string command = shell_quoted(SHELVIX_PYTHON3) + " " + shell_quoted(SHELVIX_MAKE_TEST_ZIP);
    for (const auto& arg : args) command += " " + shell_quoted(arg);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

// Contents go to files named 0, 1, 2 and so on, so entry names such as "OEBPS/" or ones with
// non-ASCII letters need not be valid file names here. The names are passed in the same order as
// the numbers, and that order is what pairs them.
void pack(const fs::path& zip, std::string_view method, const std::vector<Entry>& entries) {
    const fs::path sources = zip.string() + ".sources";
    // A run that threw skips the cleanup at the end, so leftovers of an earlier call may still be
    // here.
    fs::remove_all(sources);
    fs::create_directories(sources);
    std::vector<std::string> args{"build", zip.string(), std::string(method), sources.string()};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        write_file(sources / std::to_string(i), entries[i].data);
        args.push_back(entries[i].name);
    }
    run_script(args);
    fs::remove_all(sources);
}

void pack_zeros(const fs::path& zip, std::string_view method, std::string_view name,
                std::size_t size) {
    run_script({"zeros", zip.string(), std::string(method), std::string(name),
                std::to_string(size)});
}

void flip_crc_bit(const fs::path& zip, std::string_view name) {
    run_script({"flip-crc", zip.string(), std::string(name)});
}

void set_declared_size(const fs::path& zip, std::string_view name, std::size_t size) {
    run_script({"set-size", zip.string(), std::string(name), std::to_string(size)});
}

std::string container_xml(std::string_view opf_path) {
    // The path is inserted without XML escaping, so it must already be valid inside a
    // double-quoted attribute.
    return "<?xml version=\"1.0\"?>\n"
           "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
           "   <rootfiles>\n"
           "      <rootfile full-path=\"" + std::string(opf_path) +
           "\" media-type=\"application/oebps-package+xml\"/>\n"
           "   </rootfiles>\n"
           "</container>\n";
}

// The "text" item and its spine reference are added to each document, so the given items should
// not use that id.
std::string package_document(std::string_view metadata, std::string_view items) {
    return "<?xml version='1.0' encoding='utf-8'?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">\n"
           "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
           "    <dc:title>A Test Book</dc:title>\n"
           "    " + std::string(metadata) + "\n"
           "  </metadata>\n"
           "  <manifest>\n"
           "    " + std::string(items) + "\n"
           "    <item id=\"text\" href=\"text.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
           "  </manifest>\n"
           "  <spine><itemref idref=\"text\"/></spine>\n"
           "</package>\n";
}

std::string sample_bytes(std::size_t size, unsigned seed) {
    // Words from a small vocabulary compress well but not trivially.
    static const char* const words[] = {"shelf ", "cover ", "page ",  "\xFF\xD8", "ink ",
                                        "\x00\x01", "spine ", "leaf ", "\n",       "folio "};
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < size) {
        const char* word = words[random() % std::size(words)];
        // The word that starts with a zero byte would have length 0 as a C string, so its two
        // bytes are given explicitly.
        out.append(word, word[0] == 0 ? 2 : std::char_traits<char>::length(word));
        out += static_cast<char>('a' + random() % 26);
    }
    // The loop adds whole words and may overshoot; the cut makes the length exact. The same size
    // and seed give the same bytes again.
    out.resize(size);
    return out;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The folder must exist already, since a stream does not create one;
// the failed open then shows in the check after the write.
void write_file(const fs::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace shelvix::epub::testing
