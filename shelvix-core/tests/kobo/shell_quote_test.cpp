// Quoted values reach the reader's shell as one word, whatever they hold:
// checked with the shells a command may meet (dash here, BusyBox sh on a
// Kobo), not by reading the quoting back.

#include "kobo/shell_quote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_library.h"

namespace shelvix::kobo {
namespace {

namespace fs = std::filesystem;

// What `printf '%s' WORD` prints in that shell, the word passed as the
// script itself, as a command line to the reader would carry it.
std::string printed_by(const std::string& shell, const std::string& word) {
    const std::string script = "printf '%s' " + word;
    const std::string command = shell + " -c " + shell_word(script) + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "(popen failed)";
    std::string out;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(ShellQuote, EveryValueIsOneWordWithNothingExpanded) {
    shelvix::testing::TempDir dir;
    const fs::path canary = dir.path() / "ran";
    const std::string values[] = {
        "it's",
        "''",
        "$(touch " + canary.string() + ")",
        "`touch " + canary.string() + "`",
        "x; touch " + canary.string(),
        "a\\b\\n",
        "\"double\" and $HOME",
        "line one\nline two",
        "-n",
        "../../etc/passwd",
        "*.epub",
        "",
    };
    for (const char* shell : {"/bin/sh", "/usr/bin/busybox sh"}) {
        for (const std::string& value : values) {
            EXPECT_EQ(printed_by(shell, shell_word(value)), value) << shell << ": " << value;
        }
    }
    EXPECT_FALSE(fs::exists(canary)) << "a value was run";
    EXPECT_EQ(shell_quote("it's"), "it'\\''s");
}

}  // namespace
}  // namespace shelvix::kobo
