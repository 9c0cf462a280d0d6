#ifndef SHELVIX_DEV_TRACE_H
#define SHELVIX_DEV_TRACE_H

// The developer trace of the load pipeline: qt-sort.txt in the temporary
// folder, "MM-dd hh:mm:ss.zzz <text>" per line, at most 2000 lines per run,
// never cut. GUI thread only (no lock). The temporary folder is shared on
// Linux, so the file is opened without following links and kept owner-only.

#include <QString>

class TraceFile
{
public:
    static constexpr int kMaxLinesPerRun = 2000;

    explicit TraceFile(const QString &path, int maxLines = kMaxLinesPerRun);

    // Counts the call; writes nothing once the limit is reached or when the
    // file cannot be opened safely.
    void append(const QString &line);

    QString path() const { return m_path; }

private:
    const QString m_path;
    const int m_maxLines;
    int m_calls = 0;
};

// QDir::tempPath() + "/qt-sort.txt".
QString traceFilePath();

// Appends to the process's trace file.
void appendTrace(const QString &line);

#endif
