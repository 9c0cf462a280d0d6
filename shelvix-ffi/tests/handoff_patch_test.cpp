// The stacking fix's KOReader patch, run by a real Lua with KOReader's
// modules stood in for: what one poll does with the hand-off file.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "handoff_commands.h"
#include "test_library.h"

namespace shelvix::ffi {
namespace {

namespace fs = std::filesystem;

// Loads the patch with stand-ins that log what it calls, points it at the
// test's hand-off file, fires the tick it scheduled, and prints the log.
constexpr const char* kHarness = R"LUA(
local patch, handoff_path, shown = arg[1], arg[2], arg[3]
local log = {}
-- Without the "file:line: " that Lua puts before an error's own text.
local function note(...) log[#log + 1] = (table.concat({...}, " "):gsub("[^ ]+:%d+: ", "")) end
local scheduled = {}
package.preload["libs/libkoreader-lfs"] = function()
    return { attributes = function(path, what)
        local probe = io.popen("test -f '" .. path .. "' && echo file")
        local mode = probe:read("*l")
        probe:close()
        return mode
    end }
end
package.preload["logger"] = function()
    return { warn = function(...) note("warn", ...) end, info = function(...) note("info", ...) end }
end
package.preload["ui/uimanager"] = function()
    return { scheduleIn = function(_, seconds, fn) scheduled[#scheduled + 1] = { seconds, fn } end }
end
package.preload["apps/reader/readerui"] = function()
    if shown == "reader" then
        return { instance = { switchDocument = function(_, target) note("switchDocument", target) end } }
    end
    if shown == "broken reader" then
        return { instance = { switchDocument = function() error("reader gone") end } }
    end
    return {}
end
package.preload["apps/filemanager/filemanager"] = function()
    if shown == "file manager" then return { instance = "the file manager" } end
    return {}
end
package.preload["apps/filemanager/filemanagerutil"] = function()
    return { openFile = function(manager, target) note("openFile", manager, target) end }
end

local Handoff = dofile(patch)
Handoff.path = handoff_path
note("scheduled", #scheduled, scheduled[1][1])
scheduled[1][2]()
note("scheduled", #scheduled, scheduled[2][1])
local still = io.open(handoff_path, "r")
note("hand-off file", still and "kept" or "gone")
if still then still:close() end
print(table.concat(log, "\n"))
)LUA";

std::string output_of(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "(popen failed)";
    std::string out;
    char buffer[512];
    // Reads until fread returns 0, so output longer than the buffer is collected whole.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Every case runs a fresh Lua process that loads the patch, fires one tick and prints its log, so
// no state of the patch passes from one case to the next.
TEST(HandoffPatch, OnePollOpensTheHandedBookOnceOrLeavesItForLater) {
    shelvix::testing::TempDir dir;
    const fs::path patch = dir.path() / "2-handoff.lua";
    const fs::path harness = dir.path() / "harness.lua";
    const fs::path handoff = dir.path() / "koreader-handoff";
    const fs::path book = dir.path() / "book.epub";
    // Each of these streams is a temporary that closes at the end of its statement, so the files
    // are complete before Lua opens them.
    std::ofstream(patch) << handoff_patch_text();
    std::ofstream(harness) << kHarness;
    std::ofstream(book) << "epub";
    const std::string b = book.string();

    struct Case {
        const char* name;
        // Empty means that no file is written, which is not the same as a file holding an empty
        // line.
        std::optional<std::string> handed;  // the hand-off file's text, if any
        const char* shown;
        std::string log;  // between the two "scheduled" lines
        const char* file_after;
    };
    // The hand-off file survives a poll only when there is no screen to open the book with. It is
    // gone after a missing target, an empty line or an error while switching too, so none of these
    // comes back at every poll.
    const Case cases[] = {
        {"a book shown", b + "\n", "reader", "info Handoff: switching to " + b + "\nswitchDocument " + b, "gone"},
        {"the file manager shown", b + "\n", "file manager",
         "info Handoff from filemanager " + b + "\nopenFile the file manager " + b, "gone"},
        {"neither shown: tried again later", b + "\n", "nothing", "", "kept"},
        {"a target that is gone", b + ".missing\n", "reader", "warn Handoff target missing: " + b + ".missing", "gone"},
        {"an empty line", "\n", "reader", "", "gone"},
        {"no hand-off file", std::nullopt, "reader", "", "gone"},
        {"an error while switching is logged", b + "\n", "broken reader",
         "info Handoff: switching to " + b + "\nwarn Handoff: reader gone", "gone"},
    };
    for (const Case& c : cases) {
        // A case may leave its file behind, as the kept one does, and the next must not find it.
        // Removing a file that is not there is no error.
        fs::remove(handoff);
        if (c.handed) std::ofstream(handoff) << *c.handed;
        // The quotes keep a name such as "file manager" one argument. Lua's error output is joined
        // to the log, so a harness that breaks shows its reason in the comparison.
        const std::string ran = output_of("lua5.4 '" + harness.string() + "' '" + patch.string() + "' '" +
                                          handoff.string() + "' '" + c.shown + "' 2>&1");
        // An empty log adds no line at all, not a blank one.
        const std::string log = c.log.empty() ? "" : c.log + "\n";
        // Loading the patch schedules the first tick and the tick schedules the second. Every case
        // expects both, so polling goes on after an error as well.
        const std::string expected =
            "scheduled 1 1.0\n" + log + "scheduled 2 1.0\nhand-off file " + c.file_after + "\n";
        EXPECT_EQ(ran, expected) << c.name;
    }
}

}  // namespace
}  // namespace shelvix::ffi
