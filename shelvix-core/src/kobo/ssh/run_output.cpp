/*
 * Gathers a shell's output piece by piece and turns it into the result of a run. Each piece goes
 * through the marker scan, up to the limit into the kept bytes, and into the count. Once the
 * marker is found, further pieces are ignored. Each way a run can end then reads the same kept
 * bytes through kept().
 */
#include "kobo/ssh/run_output.h"

#include "common/utf8.h"

namespace shelvix::kobo::ssh {
namespace {

// The kept bytes without a character that the cut went through, which would
// otherwise end the text as a replacement character.
std::string_view whole_characters(std::string_view bytes) {
    for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        // Kept bytes ending in 0xE2 0x82 give back = 2 and length = 3, so both go. With the third
        // byte there, length equals back and nothing is removed.
        if (length > back) bytes.remove_suffix(back);
        break;
    }
    return bytes;
}

}  // namespace

RunOutput::RunOutput(std::string_view marker, std::size_t kept_bytes) : scan_(marker), limit_(kept_bytes) {}

void RunOutput::add(std::string_view bytes) {
    if (scan_.found()) return;
    scan_.feed(bytes);
    if (kept_.size() < limit_) kept_.append(bytes.substr(0, limit_ - kept_.size()));
    output_bytes_ += bytes.size();
    if (const auto& found = scan_.found()) {
        // The marker may have begun in an earlier piece.
        output_bytes_ = found->offset;
        // Drops the marker itself and whatever followed it in the same piece.
        if (kept_.size() > found->offset) kept_.resize(static_cast<std::size_t>(found->offset));
    }
}

std::optional<std::int32_t> RunOutput::marked_code() const {
    if (const auto& found = scan_.found()) return found->code;
    return std::nullopt;
}

RunOutput::Kept RunOutput::kept() const {
    // Equal counts mean that nothing was dropped. Otherwise the note counts from the shortened
    // text, so the bytes of a split character count as not kept.
    if (output_bytes_ == kept_.size()) return {utf8::sanitize(kept_), {}};
    const std::string_view whole = whole_characters(kept_);
    return {utf8::sanitize(whole),
            "\n(output cut: " + std::to_string(output_bytes_ - whole.size()) + " more bytes not kept)"};
}

CommandOutput RunOutput::at_marker() const { return at_shell_end(marked_code().value_or(0)); }

CommandOutput RunOutput::at_shell_end(std::int32_t code) const {
    Kept text = kept();
    const bool cut = !text.cut_note.empty();
    return {normalised_output(text.text) + text.cut_note, code, false, cut};
}

CommandOutput RunOutput::at_deadline() const {
    Kept text = kept();
    const bool cut = !text.cut_note.empty();
    return {std::string(utf8::trim(text.text)) + text.cut_note + "\n(timed out)", kTimedOut, false, cut};
}

}  // namespace shelvix::kobo::ssh
