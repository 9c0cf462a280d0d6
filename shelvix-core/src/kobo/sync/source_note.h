#pragma once
// What a part file on the reader is known by: the size and SHA-256 of the
// source it is being copied from, "<size> <hex digest>".

#include <string>

#include "common/bytes.h"

namespace shelvix::kobo::sync {

std::string source_note(const Bytes& source);

}  // namespace shelvix::kobo::sync
