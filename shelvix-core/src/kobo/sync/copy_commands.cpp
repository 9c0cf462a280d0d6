#include "kobo/sync/copy_commands.h"

#include <utility>

#include "kobo/shell_quote.h"
#include "kobo/sync/base64_lines.h"

namespace shelvix::kobo::sync {

ReaderFiles ReaderFiles::for_target(std::string target) {
    ReaderFiles files;
    files.part = target + ".part";
    files.source = target + ".part.source";
    files.cut = target + ".part.cut";
    files.target = std::move(target);
    return files;
}

std::string ReaderFiles::folder() const {
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? std::string() : target.substr(0, slash);
}

std::string free_space_command() { return "df -Pk /mnt/onboard </dev/null | tail -n 1"; }

std::string presence_command(const ReaderFiles& files) {
    return "mkdir -p " + shell_word(files.folder()) + " </dev/null && if [ -e " + shell_word(files.target) +
           " ]; then echo present; else echo absent; fi";
}

std::string probe_command(const ReaderFiles& files) {
    const std::string part = shell_word(files.part);
    const std::string source = shell_word(files.source);
    return "if [ -f " + source + " ]; then printf '" + std::string(kSourceTag) + "%s\\n' \"$(cat " + source +
           " </dev/null)\"; fi; if [ -f " + part + " ]; then wc -c < " + part + "; else echo 0; fi";
}

std::string restart_command(const ReaderFiles& files, std::string_view source_note) {
    return "rm -f " + shell_word(files.part) + " " + shell_word(files.cut) + " </dev/null && printf '%s\\n' " +
           shell_word(source_note) + " > " + shell_word(files.source);
}

std::string cut_back_command(const ReaderFiles& files, std::uint64_t keep) {
    const std::string cut = shell_word(files.cut);
    return "head -c " + std::to_string(keep) + " " + shell_word(files.part) + " > " + cut + " </dev/null && mv -f " +
           cut + " " + shell_word(files.part) + " </dev/null && wc -c < " + shell_word(files.part);
}

std::vector<std::string> chunk_commands(const ReaderFiles& files, std::span<const std::uint8_t> chunk) {
    const std::string part = shell_word(files.part);
    std::vector<std::string> commands;
    commands.push_back("base64 -d >> " + part + " <<'" + std::string(kChunkTerminator) + "'");
    std::string entry;
    for (const std::string& line : base64_encode(chunk)) {
        entry += line;
        entry += '\n';
        if (entry.size() > kDataEntryLimit) commands.push_back(std::exchange(entry, {}));
    }
    if (!entry.empty()) commands.push_back(std::move(entry));
    commands.emplace_back(kChunkTerminator);
    commands.push_back("n=$(wc -c < " + part + "); echo \"chunk:$n\"");
    return commands;
}

std::string commit_command(const ReaderFiles& files, std::uint64_t size) {
    const std::string part = shell_word(files.part);
    const std::string target = shell_word(files.target);
    return "if [ -e " + target + " ]; then echo present; exit 1; fi; n=$(wc -c < " + part + "); if [ \"$n\" -eq " +
           std::to_string(size) + " ]; then mv " + part + " " + target + " </dev/null && { rm -f " +
           shell_word(files.source) + " </dev/null; echo \"moved:$n\"; }; else echo \"size-mismatch:$n\"; exit 1; fi";
}

}  // namespace shelvix::kobo::sync
