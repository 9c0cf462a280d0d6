/*
 * Reads a folder of a connected share into a vector. list_dir works out the address first, so a
 * missing share or bad host fails before the library is called; list_locked then opens, walks and
 * closes the folder within one client call.
 */
#include "smb/folder_listing.h"

#include <cerrno>
#include <string_view>
#include <utility>

#include "smb/smb_context.h"
#include "smb/unc_path.h"

namespace shelvix::smb {
namespace {

// Tested as a bit, since other attributes may be set beside it: 0x30 & 0x10 is non-zero, 0x20 &
// 0x10 is 0.
constexpr unsigned kDirectoryAttribute = 0x10;

Expected<std::vector<DirEntry>, std::string> list_locked(SMBCCTX* ctx, const std::string& address) {
    errno = 0;
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, address.c_str());
    if (!dir) {
        const int error = errno;
        // Worded here because errno_text's entry for ENOTDIR says "no such", the words that mark
        // NotFound.
        if (error == ENOTDIR) return fail(std::string("not a directory"));
        return fail(errno_text(error, "opendir"));
    }
    std::vector<DirEntry> entries;
    for (;;) {
        // NULL is both the end and a failure; only errno tells them apart.
        errno = 0;
        const libsmb_file_info* info = smbc_getFunctionReaddirPlus(ctx)(ctx, dir);
        if (!info) {
            // Saved before the close, which may change errno.
            const int error = errno;
            smbc_getFunctionClosedir(ctx)(ctx, dir);
            if (error != 0) return fail(errno_text(error, "readdir"));
            return entries;
        }
        // A string_view made from a null pointer would be undefined behaviour.
        const std::string_view name = info->name ? info->name : "";
        if (name == "." || name == "..") continue;
        entries.push_back(DirEntry{std::string(name), info->size, static_cast<std::int64_t>(info->mtime_ts.tv_sec),
                                   (info->attrs & kDirectoryAttribute) != 0});
    }
}

}  // namespace

Task<Expected<std::vector<DirEntry>, std::string>> list_dir(SmbConnection& connection, std::string folder) {
    // Also makes the client when absent, so connection.client is set for the call below.
    auto address = connected_address(connection, folder);
    if (!address) co_return fail(std::move(address.error()));
    // Opening the folder fetches the whole listing in the library, so one
    // call does it all.
    auto list = client_call<std::vector<DirEntry>>(connection.client, [address = std::move(*address)](SMBCCTX* ctx) {
        return list_locked(ctx, address);
    });
    co_return co_await std::move(list);
}

}  // namespace shelvix::smb
