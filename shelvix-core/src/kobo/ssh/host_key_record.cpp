#include "kobo/ssh/host_key_record.h"

#include <map>
#include <mutex>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "common/data_dir.h"
#include "common/file_lock.h"
#include "common/posix_file.h"
#include "common/replace_file.h"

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


struct Entries {
    std::map<std::string, HostKey> keys;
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
    for (const auto& [address, entry] : parsed["readers"].items()) {
        if (!entry.is_object() || !entry.contains("type") || !entry.contains("key") || !entry["type"].is_string() ||
            !entry["key"].is_string()) {
            return corrupt();
        }
        entries.keys[address] = HostKey{entry["type"].get<std::string>(), entry["key"].get<std::string>()};
    }
    return entries;
}

// A record that came back empty after a crash would trust no reader: it is
// on disk before it replaces the old one.
std::optional<std::string> write_entries(const fs::path& path, const Entries& entries) {
    Json readers = Json::object();
    for (const auto& [address, key] : entries.keys) readers[address] = {{"type", key.type}, {"key", key.data}};
    const std::string text = Json{{"readers", readers}}.dump(2) + "\n";
    return replace_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        "tmp-hostkeys-", Flush::ToDisk);
}

std::string changed_text(const std::string& address, const HostKey& presented, const HostKey& recorded,
                         const fs::path& path) {
    return "host key of " + address + " has changed: it presented a " + presented.type +
           " key that differs from the " + recorded.type + " key recorded at the first connection (" +
           path.string() + "); if the reader was reset, remove its entry there";
}

}  // namespace

fs::path host_key_record_path() { return app_data_dir() / "kobo_host_keys.json"; }

Expected<HostKeyAccepted, std::string> check_host_key(const std::string& address, const HostKey& key) {
    const fs::path path = host_key_record_path();
    // Where the lock file cannot be made, no record can be written either:
    // the check goes on and refuses any first key.
    const WriterTurn turn(checks(), path.parent_path() / "kobo_host_keys.lock");

    auto entries = read_entries(path);
    if (!entries) return fail(std::move(entries).error());
    if (const auto found = entries->keys.find(address); found != entries->keys.end()) {
        if (found->second == key) return HostKeyAccepted{};
        return fail(changed_text(address, key, found->second, path));
    }
    auto& pins = unwritten_pins();
    if (const auto pinned = pins.find(address); pinned != pins.end()) {
        if (pinned->second == key) return HostKeyAccepted{};
        return fail(changed_text(address, key, pinned->second, path));
    }

    entries->keys[address] = key;
    if (const auto failure = write_entries(path, *entries)) {
        pins[address] = key;
        return fail("cannot record the host key of " + address + " in " + path.string() + ": " + *failure);
    }
    return HostKeyAccepted{true};
}

}  // namespace shelvix::kobo::ssh
