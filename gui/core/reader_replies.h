#ifndef SHELVIX_READER_REPLIES_H
#define SHELVIX_READER_REPLIES_H

// The e-reader replies as the flows and the windows read them: typed views of
// the keys the GUI uses, read once from the reply object. A missing or
// mistyped key reads as its fallback.

#include <QJsonObject>
#include <QList>
#include <QMetaType>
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

// A file on the reader that may be the book looked up.
struct KoboCandidate
{
    QString path;
    QString title;
    QString author;
};

// A look-up: Found with its candidates, Missing with the library EPUB's
// size, Failed with the core's message. Texts missing or of another type
// read as empty, "author_matched" as false unless it is true, "candidates"
// that is no array as none; an entry of it that is no object is a candidate
// with empty texts.
struct KoboResolution
{
    KoboStatus status = KoboStatus::Other;
    QString message;
    // Whole bytes, fractions cut; negative when the size is unknown or the
    // key is no number. Beyond 64 bits it reads as 0.
    qint64 sizeBytes = -1;
    // The one file to open without asking; empty when the user chooses.
    QString autoPath;
    bool authorMatched = false; // the best candidate is by the library's author
    QList<KoboCandidate> candidates; // best first

    static KoboResolution fromReply(const QJsonObject &reply);
};

// An open or a copy: Opened with the file and the reader's output, Failed
// with a message for the user and its code. Texts missing or of another
// type read as empty; a code that is no whole 32-bit number as 0.
struct KoboOutcome
{
    KoboStatus status = KoboStatus::Other;
    QString path;
    QString output;
    QString message;
    int code = 0;

    static KoboOutcome fromReply(const QJsonObject &reply);
};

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

Q_DECLARE_METATYPE(KoboResolution)
Q_DECLARE_METATYPE(KoboOutcome)

#endif
