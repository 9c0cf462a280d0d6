#ifndef SHELVIX_PROBE_REPLY_H
#define SHELVIX_PROBE_REPLY_H

// The staleness probe's answer: whether the library's database changed behind
// the core's copies, with the two change stamps for the log.

#include <QJsonObject>
#include <QString>

struct ProbeReply
{
    bool stale = false;
    QString recorded; // the stamp the copies were made at
    QString stamp;    // the database's stamp now

    // Reads the probe entry's whole reply object. Only a whole, non-zero
    // "stale" in the 32-bit range counts: true, "1", 1.5 or an error reply
    // all read as not stale.
    static ProbeReply fromReply(const QJsonObject &reply);
};

#endif
