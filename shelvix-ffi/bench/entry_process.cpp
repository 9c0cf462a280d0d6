// One call of a library entry as a whole process, for timing next to the
// sqlite3 shell: the envelope goes to standard output, as the shell's rows do.
//
//   entry_process books|authors|search|load LIBRARY_FOLDER
//
// "load" calls only the version entry: what loading the shared library and
// its dependencies costs a process, which the GUI pays once at start.

#include <cstdio>
#include <cstring>
#include <string>

#include "shelvix_ffi.h"

namespace {

// The search the benchmarks share: a word found in titles and comments.
constexpr const char* kSearchParams = R"({"query":"dune"})";

std::string json_text(const char* text) {
    std::string quoted = "\"";
    for (const char* c = text; *c; ++c) {
        if (*c == '"' || *c == '\\') quoted += '\\';
        quoted += *c;
    }
    return quoted + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: entry_process books|authors|search|load LIBRARY_FOLDER\n");
        return 2;
    }
    const std::string entry = argv[1];
    const std::string config = R"({"local_dir":)" + json_text(argv[2]) + R"(,"source":"local"})";
    char* envelope = nullptr;
    if (entry == "books") envelope = shelvix_list_books(config.c_str(), nullptr, false, false, false);
    else if (entry == "authors") envelope = shelvix_browse(config.c_str(), "authors", false, false);
    else if (entry == "search") envelope = shelvix_search(config.c_str(), kSearchParams);
    else if (entry == "load") envelope = shelvix_version();
    if (!envelope) {
        std::fprintf(stderr, "entry_process: unknown entry %s\n", entry.c_str());
        return 2;
    }
    const std::size_t size = std::strlen(envelope);
    const bool ok = std::strncmp(envelope, "{\"ok\":", 6) == 0;
    const bool written = std::fwrite(envelope, 1, size, stdout) == size && std::fflush(stdout) == 0;
    shelvix_free_string(envelope);
    return ok && written ? 0 : 1;
}
