/*
 * Builds the shell text for each stage of a copy; nothing is run here. A copy takes the lock,
 * restarts the part if its source differs, appends chunks and commits, and the lock folder ties
 * these together: every stage that writes to the part or its note first compares the owner file
 * with the copy's token. The size of the part on the reader, not a count held here, decides
 * whether a chunk is appended. Results come back as tagged lines on standard output.
 */
#include "kobo/sync/copy_commands.h"

#include <initializer_list>
#include <utility>

#include "kobo/shell_quote.h"
#include "kobo/sync/base64_lines.h"

namespace shelvix::kobo::sync {
namespace {

// The quoted words of a copy's files, spelt once.
struct Words {
    std::string target, part, source, cut, lock, owner, beat, beat_new;

    // The names inside the lock folder are added before quoting, so that each path stays one shell
    // word.
    explicit Words(const ReaderFiles& files)
        : target(shell_word(files.target)),
          part(shell_word(files.part)),
          source(shell_word(files.source)),
          cut(shell_word(files.cut)),
          lock(shell_word(files.lock)),
          owner(shell_word(files.lock + "/owner")),
          beat(shell_word(files.lock + "/beat")),
          beat_new(shell_word(files.lock + "/beat.new")) {}
};

// Joined with "; ", so a failing step does not stop the next one; a step that must stop the rest
// has to say exit itself.
std::string joined(std::initializer_list<std::string> steps) {
    std::string command;
    for (const std::string& step : steps) command += (command.empty() ? "" : "; ") + step;
    return command;
}

// A test that holds while the lock's owner is this token.
std::string owned(const Words& w, std::string_view token) {
    // The shell drops the line end that printf wrote after the token, so the two texts compare
    // exactly. A missing owner file reads as empty and does not match a token.
    return "[ \"$(cat " + w.owner + " 2>/dev/null </dev/null)\" = " + shell_word(token) + " ]";
}

// The lock's time: the reader's clock now and how long it may stay so.
// Written whole and renamed, so that a copy judging the lock never reads it
// half written.
std::string write_beat(const Words& w, std::uint64_t quiet_secs) {
    // The && leaves the former beat in place when the new one cannot be written, on a full disk
    // for instance.
    return "printf '%s %s\\n' \"$(date +%s)\" " + std::to_string(quiet_secs) + " > " + w.beat_new +
           " && mv -f " + w.beat_new + " " + w.beat + " </dev/null";
}

// The lock's identity as it stands: its owner and its time, so that a stale
// lock that is refreshed meanwhile is another one.
std::string lock_id(const Words& w) {
    // sha256sum prints a file name after the hash, so users of i take "${i%% *}". A lock folder
    // without either file still gets an identity, the hash of no bytes, and can be judged like any
    // other.
    return "i=$(cat " + w.owner + " " + w.beat + " 2>/dev/null </dev/null | sha256sum)";
}

// A missing part counts as 0 bytes, so the first chunk at offset 0 needs no case of its own.
std::string part_size(const Words& w) {
    return "$(if [ -f " + w.part + " ]; then wc -c < " + w.part + "; else echo 0; fi)";
}

}  // namespace

ReaderFiles ReaderFiles::for_target(std::string target) {
    ReaderFiles files;
    files.part = target + ".part";
    files.source = target + ".part.source";
    files.cut = target + ".part.cut";
    files.lock = target + ".part.lock";
    // Moved last, since the other names are built from it.
    files.target = std::move(target);
    return files;
}

// For "/mnt/onboard//x.epub" this gives "/mnt/onboard/", so an empty author segment does no harm
// to mkdir -p.
std::string ReaderFiles::folder() const {
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? std::string() : target.substr(0, slash);
}

std::string room_command(const ReaderFiles& files) {
    return "printf 'room:%s\\n' \"$(df -Pk /mnt/onboard </dev/null | tail -n 1)\"; " + probe_command(files);
}

// When mkdir fails, neither word is printed and the command ends with mkdir's failure.
std::string presence_command(const ReaderFiles& files) {
    return "mkdir -p " + shell_word(files.folder()) + " </dev/null && if [ -e " + shell_word(files.target) +
           " ]; then echo present; else echo absent; fi";
}

std::string probe_command(const ReaderFiles& files) {
    const Words w(files);
    return "if [ -f " + w.source + " ]; then printf '" + std::string(kSourceTag) + "%s\\n' \"$(cat " + w.source +
           " </dev/null)\"; fi; if [ -f " + w.part + " ]; then wc -c < " + w.part + "; else echo 0; fi";
}

std::string lock_command(const ReaderFiles& files, const LockKey& key, std::string_view stale_id) {
    const Words w(files);
    // If the owner or the time cannot be written, the folder is removed again, so that no lock
    // without an owner stays behind.
    const std::string take = "if printf '%s\\n' " + shell_word(key.token) + " > " + w.owner + " && " +
                             write_beat(w, key.quiet_secs) + "; then echo lock:taken; { " + probe_command(files) +
                             "; }; else rm -rf " + w.lock + " </dev/null; echo lock:blocked; fi";
    const std::string tell = joined({
        lock_id(w),
        "echo \"lock:id:${i%% *}\"",
        "printf 'lock:owner:%s\\n' \"$(head -n 1 " + w.owner + " 2>/dev/null </dev/null)\"",
        "printf 'lock:beat:%s\\n' \"$(head -n 1 " + w.beat + " 2>/dev/null </dev/null)\"",
        "echo \"lock:now:$(date +%s)\"",
        "echo \"lock:made:$(date -r " + w.lock + " +%s 2>/dev/null)\"",
    });
    std::string command;
    if (!stale_id.empty()) {
        // The identity is worked out again on the reader, just before the removal. When two copies
        // judge the same lock stale, the first replaces it; the second then usually sees another
        // identity and leaves it alone, and its mkdir fails, so it reports the new lock instead.
        command = lock_id(w) + "; if [ -d " + w.lock + " ] && [ \"${i%% *}\" = " + shell_word(stale_id) +
                  " ]; then rm -rf " + w.lock + " </dev/null; fi; ";
    }
    // mkdir fails both for an existing lock and for a place where no folder can be made; the -d
    // test tells these apart.
    return command + "if mkdir " + w.lock + " 2>/dev/null </dev/null; then " + take + "; elif [ -d " + w.lock +
           " ]; then " + tell + "; else echo lock:blocked; fi";
}

// Does nothing when another copy has taken the lock over, so a late release cannot remove that
// copy's lock.
std::string release_command(const ReaderFiles& files, std::string_view token) {
    const Words w(files);
    return "if " + owned(w, token) + "; then rm -rf " + w.lock + " </dev/null; fi";
}

std::string restart_command(const ReaderFiles& files, std::string_view token, std::string_view source_note) {
    const Words w(files);
    // The part goes before the note is written: should the shell stop in between, the old note
    // stands beside no bytes rather than beside bytes of another source.
    return "if " + owned(w, token) + "; then rm -f " + w.part + " " + w.cut + " </dev/null && printf '%s\\n' " +
           shell_word(source_note) + " > " + w.source + "; else echo " + std::string(kLockLost) + "; exit 1; fi";
}

std::vector<std::string> chunk_commands(const ReaderFiles& files, const LockKey& key, std::uint64_t offset,
                                        std::span<const std::uint8_t> chunk) {
    const Words w(files);
    const std::string from = std::to_string(offset);
    const std::string end = std::to_string(offset + chunk.size());
    // In place where it can be (dd truncates at its seek), else by a copy.
    const std::string cut_back = "dd if=/dev/null of=" + w.part + " bs=1 seek=" + from +
                                 " 2>/dev/null </dev/null || { head -c " + from + " " + w.part + " > " + w.cut +
                                 " </dev/null && mv -f " + w.cut + " " + w.part + " </dev/null; }";
    // Say the offset is 1048576. A part of 1500000 bytes is cut back to 1048576 and the chunk
    // appended. A part of 1000000 is too short: nothing is appended, and "chunk:1000000" with the
    // room line shows where it stands. Repeating a chunk that already arrived therefore does not
    // double it.
    const std::string append = joined({
        write_beat(w, key.quiet_secs),
        "n=" + part_size(w),
        "if [ \"$n\" -gt " + from + " ]; then " + cut_back + "; n=" + part_size(w) + "; fi",
        "if [ \"$n\" -eq " + from + " ]; then base64 -d >> " + w.part + "; fi",
        "n=" + part_size(w),
        "echo \"chunk:$n\"",
        "if [ \"$n\" -ne " + end + " ]; then printf 'room:%s\\n' \"$(df -Pk /mnt/onboard </dev/null | tail -n 1)\"; fi",
    });
    // The here-document belongs to the whole group: the shell reads it in
    // whatever branch runs, so its lines are never taken for commands. Only
    // base64 reads it.
    std::vector<std::string> commands;
    // The quoted terminator keeps the shell from expanding the data, and its underscores are not
    // in the Base64 alphabet, so no data line can end the document early.
    commands.push_back("{ if " + owned(w, key.token) + "; then " + append + "; else echo " + std::string(kLockLost) +
                       "; fi; } <<'" + std::string(kChunkTerminator) + "'");
    std::string entry;
    for (const std::string& line : base64_encode(chunk)) {
        entry += line;
        entry += '\n';
        // Full lines are 77 bytes with their line end, so an entry closes after 852 of them, at
        // 65604 bytes. Lines are not split between entries.
        if (entry.size() > kDataEntryLimit) commands.push_back(std::exchange(entry, {}));
    }
    if (!entry.empty()) commands.push_back(std::move(entry));
    commands.emplace_back(kChunkTerminator);
    return commands;
}

std::string commit_command(const ReaderFiles& files, const LockKey& key, std::uint64_t size,
                           std::string_view sha256_hex) {
    const Words w(files);
    // Both checks are used twice in the sequence below. The second round matters because hashing
    // leaves time for another copy to take the lock or for a file to appear at the target, which
    // mv would replace.
    const std::string lost = "if " + owned(w, key.token) + "; then :; else echo " + std::string(kLockLost) +
                             "; exit 1; fi";
    // The exit here and in the other checks ends the shell, so none of the later steps runs. The
    // size is compared before the hash because it is far cheaper. A wrong hash removes the part
    // and its note, so that the next copy starts from nothing, while a failed hash keeps them. On
    // success the lock goes after the note, which the next owner then does not find.
    const std::string taken = "if [ -e " + w.target + " ]; then echo present; exit 1; fi";
    // Hashing a large book takes a while on the reader: the lock says so
    // first, and is asked again before the rename.
    return joined({
        lost,
        taken,
        "n=$(wc -c < " + w.part + ")",
        "if [ \"$n\" -eq " + std::to_string(size) +
            " ] 2>/dev/null; then :; else echo \"size-mismatch:$n\"; exit 1; fi",
        write_beat(w, key.quiet_secs),
        "h=$(sha256sum < " + w.part + ")",
        "h=${h%% *}",
        "if [ -z \"$h\" ]; then echo hash-failed; exit 1; fi",
        "if [ \"$h\" = " + shell_word(sha256_hex) + " ]; then :; else rm -f " + w.part + " " + w.source +
            " </dev/null; echo \"hash-mismatch:$h\"; exit 1; fi",
        lost,
        taken,
        "mv " + w.part + " " + w.target + " </dev/null && { rm -f " + w.source + " </dev/null; rm -rf " + w.lock +
            " </dev/null; echo \"moved:$n\"; }",
    });
}

}  // namespace shelvix::kobo::sync
