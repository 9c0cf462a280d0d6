#include "kobo/ssh/host_key_record.h"

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/data_dir.h"
#include "common/file_lock.h"
#include "common/posix_file.h"
#include "common/replace_file.h"
#include "kobo/ssh/reader_address.h"

namespace shelvix::kobo::ssh {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A record of thousands of readers stays far below this.
constexpr std::uint64_t kRecordLimit = 4 << 20;

// Keys of first contacts whose entry could not be written, by address.
std::map<std::string, HostKey>& unwritten_pins() {
    static std::map<std::string, HostKey> pins;
    return pins;
}

std::mutex& checks() {
    static std::mutex in_process;
    return in_process;
}

// Addresses are kept in one spelling each; a text that is no address (an
// entry written by hand, say) stands for itself.
std::string address_key(const std::string& address) { return canonical_reader_address(address).value_or(address); }

struct Entry {
    HostKey key;
    std::string written_as;  // the entry's name in the file
};

struct Entries {
    std::map<std::string, HostKey> as_written;  // rewritten unchanged when one is added
    std::map<std::string, Entry> by_address;
    // Addresses that two entries name with different keys: neither is taken.
    std::map<std::string, std::pair<std::string, std::string>> conflicting;
};

// The entries, none for a record that does not exist yet, or why the record
// cannot be used.
Expected<Entries, std::string> read_entries(const fs::path& path) {
    auto file = open_regular_file(path);
    if (!file) {
        if (file.error() == ENOENT) return Entries{};
        return fail("host key record unreadable: " + path.string() + ": " + open_failure_text(file.error()));
    }
    auto bytes = read_to_end(file->fd.get(), file->size, kRecordLimit);
    if (!bytes) {
        return fail("host key record unreadable: " + path.string() + ": " + open_failure_text(bytes.error()));
    }
    const Json parsed = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
    const auto corrupt = [&] {
        return fail("host key record corrupt: " + path.string() +
                    " (repair or remove it; until then no reader is trusted)");
    };
    if (!parsed.is_object() || !parsed.contains("readers") || !parsed["readers"].is_object()) return corrupt();
    Entries entries;
    for (const auto& [name, entry] : parsed["readers"].items()) {
        if (!entry.is_object() || !entry.contains("type") || !entry.contains("key") || !entry["type"].is_string() ||
            !entry["key"].is_string()) {
            return corrupt();
        }
        const HostKey key{entry["type"].get<std::string>(), entry["key"].get<std::string>()};
        entries.as_written[name] = key;
        const std::string address = address_key(name);
        const auto [known, added] = entries.by_address.try_emplace(address, Entry{key, name});
        if (!added && known->second.key != key) {
            entries.conflicting.try_emplace(address, known->second.written_as, name);
        }
    }
    return entries;
}

// A record that came back empty after a crash would trust no reader: it is
// on disk before it replaces the old one.
std::optional<std::string> write_entries(const fs::path& path, const std::map<std::string, HostKey>& keys) {
    Json readers = Json::object();
    for (const auto& [name, key] : keys) readers[name] = {{"type", key.type}, {"key", key.data}};
    const std::string text = Json{{"readers", readers}}.dump(2) + "\n";
    return replace_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        "tmp-hostkeys-", Flush::ToDisk);
}

std::string changed_text(const std::string& address, const HostKey& presented, const HostKey& recorded,
                         const std::string& entry, const fs::path& path) {
    return "the Kobo's host key has changed: " + address + " presented an " + presented.type +
           " key that differs from the " + recorded.type +
           " key recorded at the first connection. If the reader was reset, remove the entry \"" + entry +
           "\" from " + path.string() + ", then try again.";
}

// The first key could not be written down, so there is no entry to remove.
std::string changed_unrecorded_text(const std::string& address, const HostKey& presented, const HostKey& pinned,
                                    const fs::path& path) {
    return "the Kobo's host key has changed: " + address + " presented an " + presented.type +
           " key that differs from the " + pinned.type + " key it presented first since the program started (" +
           path.string() + " could not be written). If the reader was reset, restart the program, then try again.";
}

}  // namespace

fs::path host_key_record_path() { return app_data_dir() / "kobo_host_keys.json"; }

Expected<HostKeyAccepted, std::string> check_host_key(const std::string& reader, const HostKey& key) {
    const fs::path path = host_key_record_path();
    const std::string address = address_key(reader);
    // Where the lock file cannot be made, no record can be written either:
    // the check goes on and refuses any first key.
    const WriterTurn turn(checks(), path.parent_path() / "kobo_host_keys.lock");

    auto entries = read_entries(path);
    if (!entries) return fail(std::move(entries).error());
    if (const auto clash = entries->conflicting.find(address); clash != entries->conflicting.end()) {
        return fail("host key record corrupt: " + path.string() + " holds different keys for " + address +
                    " under \"" + clash->second.first + "\" and \"" + clash->second.second +
                    "\" (remove the wrong one; until then that reader is not trusted)");
    }
    if (const auto found = entries->by_address.find(address); found != entries->by_address.end()) {
        if (found->second.key == key) return HostKeyAccepted{};
        return fail(changed_text(address, key, found->second.key, found->second.written_as, path));
    }
    auto& pins = unwritten_pins();
    if (const auto pinned = pins.find(address); pinned != pins.end()) {
        if (pinned->second == key) return HostKeyAccepted{};
        return fail(changed_unrecorded_text(address, key, pinned->second, path));
    }

    entries->as_written[address] = key;
    if (const auto failure = write_entries(path, entries->as_written)) {
        pins[address] = key;
        return fail("cannot record the host key of " + address + " in " + path.string() + ": " + *failure);
    }
    return HostKeyAccepted{true};
}

}  // namespace shelvix::kobo::ssh
