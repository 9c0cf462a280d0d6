#pragma once
// The shell commands of a copy to the reader. Every path stands quoted as one
// word (it may hold quotes, "$(" or new lines) and is never echoed; commands
// that could read standard input get /dev/null, since the runner's input
// stays open behind the commands and holds the exit marker line.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shelvix::kobo::sync {

inline constexpr std::uint64_t kChunkBytes = 1 << 20;
// A data entry is closed once it is longer than this.
inline constexpr std::size_t kDataEntryLimit = 65535;
inline constexpr std::string_view kChunkTerminator = "KOBO_CHUNK_DONE";
inline constexpr std::string_view kSourceTag = "source:";

// Where a copy's bytes gather, and the note beside them of which source they
// come from (its size and SHA-256), so that a resume never splices two files.
struct ReaderFiles {
    std::string target;
    std::string part;    // target + ".part"
    std::string source;  // target + ".part.source"
    std::string cut;     // target + ".part.cut", while the part is cut back to whole chunks

    static ReaderFiles for_target(std::string target);
    // The target's folder: everything before its last "/".
    std::string folder() const;
};

// The reader's free space, the last line of POSIX df output (one line per
// file system, however long its name).
std::string free_space_command();

// Creates the target's folder and prints "present" or "absent".
std::string presence_command(const ReaderFiles& files);

// Prints "source:<note>" when the note is there, then the part's size (0
// when there is none).
std::string probe_command(const ReaderFiles& files);

// Drops the part and records the note of the source about to be sent.
std::string restart_command(const ReaderFiles& files, std::string_view source_note);

// Cuts the part back to its first `keep` bytes.
std::string cut_back_command(const ReaderFiles& files, std::uint64_t keep);

// The entries of one chunk run: the here-document that appends the decoded
// bytes to the part, then a line that prints "chunk:<part size>".
std::vector<std::string> chunk_commands(const ReaderFiles& files, std::span<const std::uint8_t> chunk);

// Renames the part to the target when it holds `size` bytes and no file has
// taken the target's place meanwhile, drops the note, prints "moved:<size>";
// else prints "size-mismatch:<size>" or "present" and ends the shell with 1.
std::string commit_command(const ReaderFiles& files, std::uint64_t size);

}  // namespace shelvix::kobo::sync
