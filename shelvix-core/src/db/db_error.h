#pragma once
// The library error: everything that can go wrong while reaching, opening or
// querying the library database, with the text the user reads.

#include <string>

#include "common/expected.h"
#include "smb/smb_types.h"

namespace shelvix::db {

struct DbError {
    enum class Kind { Message, NotFound, LoginFailed, Unreachable, Unreadable };

    Kind kind;
    std::string location;  // NotFound, LoginFailed, Unreachable: where the database was looked for
    std::string detail;    // the cause, or the whole text for Message and Unreadable

    static DbError message(std::string text) { return {Kind::Message, {}, std::move(text)}; }
    static DbError not_found(std::string location, std::string detail) {
        return {Kind::NotFound, std::move(location), std::move(detail)};
    }
    static DbError login_failed(std::string location, std::string detail) {
        return {Kind::LoginFailed, std::move(location), std::move(detail)};
    }
    static DbError unreachable(std::string location, std::string detail) {
        return {Kind::Unreachable, std::move(location), std::move(detail)};
    }
    static DbError unreadable(std::string text) { return {Kind::Unreadable, {}, std::move(text)}; }

    // Translates an SMB failure; the location stays empty for the caller to fill.
    static DbError from_fetch(const smb::SmbFailure& failure);

    // The whole message the user reads.
    std::string fmt() const;
};

template <class T>
using DbResult = Expected<T, DbError>;

}  // namespace shelvix::db
