#ifndef SHELVIX_READER_REPLIES_H
#define SHELVIX_READER_REPLIES_H

// The e-reader replies as the flows and the windows read them. The objects
// themselves go on to the windows unchanged; these are typed views of the few
// keys the GUI decides on. A missing or mistyped key reads as its fallback.

#include <QJsonObject>
#include <QString>

// An outcome's or a look-up's "status", compared exactly.
enum class KoboStatus
{
    Other,
    Opened,
    Found,
    Missing,
    Failed,
};
KoboStatus koboStatus(const QJsonObject &reply);

// A stacking-fix check. failed: the call failed, or the check did not exit
// with a whole 0 ("code" missing counts as failed). installed is the core's
// own judgement, taken as it is.
struct HandoffCheckReply
{
    bool failed = true;
    bool installed = false;

    static HandoffCheckReply fromReply(const QJsonObject &reply);
};

// A stacking-fix install. When the fix is not on the reader, detail says why:
// the call's message when it failed, else the install's output, at most 120
// UTF-16 units.
struct HandoffInstallReply
{
    enum class State
    {
        Failed,
        Installed,
        Already,
    };
    State state = State::Failed;
    QString detail;

    bool done() const { return state != State::Failed; }
    static HandoffInstallReply fromReply(const QJsonObject &reply);
};

// The copy's counters: bytes copied and to copy, and the milliseconds spent
// connecting, logging in and transferring since the copy began. A failed
// read gives zeros.
struct SyncProgress
{
    qint64 done = 0;
    qint64 total = 0;
    double connMs = 0;
    double authMs = 0;
    double xferMs = 0;

    static SyncProgress fromReply(const QJsonObject &reply);
};

#endif
