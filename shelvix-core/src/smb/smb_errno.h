#pragma once
// libsmbclient reports failures as errno values only; these texts stand in
// for the NT status names it drops.

#include <string>
#include <string_view>

namespace shelvix::smb {

// context_error's "diagnostic: message" for a failed call: the errno name and
// the operation as the diagnostic, a fixed sentence as the message, worded so
// that classify_error and is_transient_error sort it. Never a path or a login:
// a folder named "Author" would read as a refused login.
std::string errno_text(int error, std::string_view operation);

}  // namespace shelvix::smb
