/*
 * Lists a folder on a connection from the pool and, when the failure is one worth a reconnect,
 * lists once more on a fresh one. The pool key is built once and moved back with whichever
 * connection succeeded; a connection whose listing failed is destroyed here.
 */
#include "smb/pooled_listing.h"

#include <algorithm>
#include <utility>

#include "smb/connection_pool.h"
#include "smb/folder_listing.h"
#include "smb/pool_key.h"
#include "smb/smb_error.h"
#include "smb/whole_file_fetch.h"

namespace shelvix::smb {
namespace {

std::vector<DirEntry> without_dots(std::vector<DirEntry> entries) {
    std::erase_if(entries, [](const DirEntry& entry) { return entry.name == "." || entry.name == ".."; });
    return entries;
}

}  // namespace

Task<Expected<std::vector<DirEntry>, SmbFailure>> pooled_list_dir(SmbLogin login, std::string share,
                                                                  std::string folder) {
    PoolKey key = PoolKey::make(login, share);
    auto take = pool_take(key, login, share);
    auto taken = co_await std::move(take);
    if (!taken) co_return fail(std::move(taken.error()));

    std::string first_error;
    {
        // Moved into this block so that it is destroyed at the closing brace, before a fresh
        // connection is made.
        SmbConnection connection = std::move(taken->connection);
        auto list = list_dir(connection, folder);
        auto listed = co_await std::move(list);
        if (listed) {
            pool_give_back(std::move(key), std::move(connection));
            co_return without_dots(std::move(*listed));
        }
        first_error = std::move(listed.error());
    }  // the failed connection is dropped, never pooled
    // Decided by the error text alone: a connection newly made by pool_take gets the second try as
    // well.
    if (!connect_retry_wanted(first_error)) co_return fail(classify_error(first_error));

    auto fresh_connect = connect_fresh(login, share);
    auto fresh = co_await std::move(fresh_connect);
    // The listing's own error is reported here; the reason the reconnect failed is discarded.
    if (!fresh) co_return fail(classify_error(first_error));
    auto list = list_dir(*fresh, folder);
    auto listed = co_await std::move(list);
    if (!listed) co_return fail(classify_error(listed.error()));
    pool_give_back(std::move(key), std::move(*fresh));
    co_return without_dots(std::move(*listed));
}

}  // namespace shelvix::smb
