#pragma once
// What the fuzz targets share: inputs handed over as files, and a small
// library on disk for the boundary's entries.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace shelvix::fuzz {

// An in-memory file rewritten with each input, for code that reads a path.
// /proc/self/fd/N names it, so no input ever touches the disk.
class InputFile {
public:
    InputFile() : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (fd_ < 0) die("memfd_create");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::filesystem::path& hold(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0) die("ftruncate");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) die("pwrite");
            done += static_cast<std::size_t>(n);
        }
        return path_;
    }

private:
    [[noreturn]] static void die(const char* what) {
        std::perror(what);
        std::abort();
    }

    int fd_;
    std::filesystem::path path_;
};

// A library folder holding only a copy of the seed database, made once per
// process and removed at its end.
inline const std::string& seed_library() {
    struct Library {
        std::filesystem::path dir;
        Library() {
            std::string pattern = (std::filesystem::temp_directory_path() / "shelvix-fuzz-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) std::abort();
            dir = pattern;
            std::filesystem::copy_file(SHELVIX_FUZZ_SEED_DB, dir / "metadata.db");
        }
        ~Library() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    };
    static const Library library;
    static const std::string text = library.dir.string();
    return text;
}

}  // namespace shelvix::fuzz
