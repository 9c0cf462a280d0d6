#pragma once
// One copy to the reader at a time, process-wide: two copies would write the
// same progress counters and could write the same part file.

namespace shelvix::kobo::sync {

inline constexpr const char* kCopyBusyMessage =
    "Another copy to the Kobo is running; try again when it has finished.";

// Holds the slot while alive, when it got it.
class CopySlot {
public:
    CopySlot();
    ~CopySlot();
    CopySlot(const CopySlot&) = delete;
    CopySlot& operator=(const CopySlot&) = delete;

    bool held() const { return held_; }

private:
    bool held_;
};

}  // namespace shelvix::kobo::sync
