#include "kobo/sync/source_note.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace shelvix::kobo::sync {

std::string source_note(const Bytes& source) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(source.data(), source.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string note = std::to_string(source.size()) + " ";
    for (unsigned int i = 0; i < length; ++i) {
        note += kHex[digest[i] >> 4];
        note += kHex[digest[i] & 0xf];
    }
    return note;
}

}  // namespace shelvix::kobo::sync
