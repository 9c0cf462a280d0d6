/*
 * Builds shell text for checking and installing the handoff, and judges what the check printed;
 * nothing is executed here. At run time the two installed halves meet in /tmp/koreader-handoff:
 * the block in the start script writes a book path there, and the Lua patch polls, removes the
 * file and opens the book. That path must stay the same in both texts, and its name is also the
 * marker by which the check and the install recognise a changed start script.
 */
#include "handoff_commands.h"

#include "common/utf8.h"
#include "kobo/open_command.h"

namespace shelvix::ffi {
namespace {

// A tick schedules its successor before it checks, and the check runs under pcall, so an error in
// one round does not end the polling. The handoff file is removed before the book is opened;
// otherwise the next tick would open it again. An empty path or a missing book also removes the
// file, while the case with no reader or file manager instance leaves it for a later tick.
constexpr const char* kPatchText = R"LUA(-- 2-handoff.lua — stacking fix drop-in, no source rebuild.
-- Polls /tmp/koreader-handoff once a second and opens the book the start
-- script wrote there while this KOReader was running.
local lfs = require("libs/libkoreader-lfs")
local logger = require("logger")

local Handoff = {
    path = "/tmp/koreader-handoff",
    interval = 1.0,
    armed = false,
}

function Handoff:schedule()
    local UIManager = require("ui/uimanager")
    UIManager:scheduleIn(self.interval, function() self:tick() end)
end

function Handoff:init()
    if self.armed then return end
    self.armed = true
    self:schedule()
end

function Handoff:tick()
    if self.armed then self:schedule() end
    local ok, err = pcall(self.check, self)
    if not ok then logger.warn("Handoff:", err) end
end

function Handoff:check()
    if lfs.attributes(self.path, "mode") ~= "file" then return end
    local file = io.open(self.path, "r")
    if not file then return end
    local target = file:read("*l")
    file:close()
    if not target or target == "" then
        os.remove(self.path)
        return
    end
    if lfs.attributes(target, "mode") ~= "file" then
        logger.warn("Handoff target missing:", target)
        os.remove(self.path)
        return
    end
    local reader_loaded, ReaderUI = pcall(require, "apps/reader/readerui")
    if reader_loaded and ReaderUI and ReaderUI.instance then
        logger.info("Handoff: switching to", target)
        os.remove(self.path)
        ReaderUI.instance:switchDocument(target)
        return
    end
    local manager_loaded, FileManager = pcall(require, "apps/filemanager/filemanager")
    if manager_loaded and FileManager and FileManager.instance then
        local FileManagerUtil = require("apps/filemanager/filemanagerutil")
        logger.info("Handoff from filemanager", target)
        os.remove(self.path)
        FileManagerUtil.openFile(FileManager.instance, target)
        return
    end
    -- Neither a book nor the file manager is shown: the next tick tries again.
end

function Handoff:quit()
    self.armed = false
end

pcall(Handoff.init, Handoff)

return Handoff
)LUA";

constexpr const char* kStartScript = kobo::kKoreaderStartScript;
constexpr const char* kPatchFolder = "/mnt/onboard/.adds/koreader/patches";
// Must lie directly in kPatchFolder, the one folder the install creates.
constexpr const char* kPatchFile = "/mnt/onboard/.adds/koreader/patches/2-handoff.lua";

// The block goes before the line where the start script runs its copy in
// /tmp: started with a book while KOReader runs, the script hands the book
// over and ends there. Each line is one awk string (the program stands
// between apostrophes in the shell, so nothing in it is expanded there).
constexpr const char* kBlockLines[] = {
    "",
    "if pidof reader.lua >/dev/null 2>&1; then",
    "    if [ -n \\\"$1\\\" ]; then",
    "        printf \\\"%s\\\\n\\\" \\\"$1\\\" >/tmp/koreader-handoff.tmp.$$ && "
    "mv -f /tmp/koreader-handoff.tmp.$$ /tmp/koreader-handoff",
    "    fi",
    "    exit 0",
    "fi",
};

// Two awk rules: the first prints the block ahead of a line holding the exec call, the second
// prints every input line, so the original text survives in order. index() compares literally, so
// the dots and slashes need no regex escaping. Escapes are undone twice, by C++ and then by awk:
// \\\\n in kBlockLines is \\n in the awk program and \n in the script's printf. An apostrophe in a
// block line would end the shell quoting.
std::string awk_program() {
    std::string block;
    for (const char* line : kBlockLines) block += std::string(" print \"") + line + "\";";
    return "index($0, \"exec \\\"/tmp/koreader.sh\\\"\") {" + block + " } { print }";
}

}  // namespace

// The closing echo runs when either test fails, which also covers a start script that does not
// exist.
std::string handoff_check_command() {
    return std::string("grep -q koreader-handoff ") + kStartScript + " 2>/dev/null && test -f " + kPatchFile +
           " && echo ok || echo missing";
}

// Built on the first call and kept, so the returned reference stays valid between calls.
const std::string& handoff_patch_text() {
    static const std::string text = kPatchText;
    return text;
}

std::vector<std::string> handoff_install_commands() {
    const std::string script = kStartScript;
    const std::string patch = kPatchFile;
    // The quoted heredoc word stops the shell from expanding $ or backquotes in the Lua text,
    // which must not contain a line equal to that word.
    std::string patch_command = "cat > " + patch + ".tmp <<'KOBO_HO_EOF'\n" + handoff_patch_text() +
                                "\nKOBO_HO_EOF\nmv -f " + patch + ".tmp " + patch;
    // Without a start script (or with one awk cannot read) nothing is left
    // behind: the half-made new script goes.
    std::string script_command = "grep -q koreader-handoff " + script + " 2>/dev/null || { cp -p " + script + " " +
                                 script + ".orig-handoff 2>/dev/null; if awk '" + awk_program() + "' " + script +
                                 " > " + script + ".new 2>/dev/null; then mv " + script + ".new " + script +
                                 " && chmod +x " + script + "; else rm -f " + script + ".new; fi; }; sync";
    // The order matters: the patch is written into the folder made first. Repeating the install
    // rewrites the patch but skips a start script that already holds the marker, so .orig-handoff
    // keeps the text from before the block. The awk output is a new file without the execute bit,
    // hence the chmod after the rename.
    return {std::string("mkdir -p ") + kPatchFolder, std::move(patch_command), std::move(script_command)};
}

bool handoff_installed(int code, const std::string& output) {
    if (code != 0) return false;
    for (const std::string& line : utf8::trimmed_lines(output)) {
        // Whole lines are compared, so "not ok" does not count.
        if (line == "ok") return true;
    }
    return false;
}

}  // namespace shelvix::ffi
