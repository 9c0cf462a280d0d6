// qt-sort.txt: the line format, the per-run cap, owner-only mode, and the
// refusal of files planted by someone else in the shared temporary folder.

#include <QRegularExpression>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diagnostics/dev_trace.h"
#include "support/settings_test_dirs.h"

namespace {

// Appends lines through the trace code in a temporary folder and then looks at the disk itself:
// the text, the permission bits and whatever a planted name leads to. init() gives each test and
// each data row a new folder and sets m_path in it, and cleanup() removes it, so no row sees
// another's file. One TraceFile object stands for one run, so the cap is tested by the lifetime of
// the objects. The helper here drops the empty piece after the final newline, so the size of its
// list is the number of lines.
QStringList linesOf(const QString &path)
{
    QStringList lines = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Uses lstat, so a link shows its own mode and not that of its target. The mask drops the file
// type bits. The 0 given on failure cannot equal the expected 0600, so a missing file fails the
// comparison.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class DevTraceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->path() + "/qt-sort.txt";
    }
    void cleanup() { m_dir.reset(); }

    void appendTraceWritesToTempFolder()
    {
        const QByteArray oldTmp = qgetenv("TMPDIR");
        // appendTrace() takes no path, so the environment is what leads it to the test's own
        // folder.
        qputenv("TMPDIR", QFile::encodeName(m_dir->path()));
        QCOMPARE(traceFilePath(), m_path);
        // The %1, the quotes and the tab must reach the file unchanged: the text is neither a
        // format string nor escaped.
        appendTrace("load root gen=%1 \"mode\"\tbooks");
        qputenv("TMPDIR", oldTmp);

        const QStringList lines = linesOf(m_path);
        QCOMPARE(lines.size(), 1);
        const QRegularExpression line(
            R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} load root gen=%1 "mode"\tbooks$)");
        QVERIFY2(line.match(lines.first()).hasMatch(), qPrintable(lines.first()));
        QCOMPARE(modeOf(m_path), mode_t(0600));
    }

    void capPerRun()
    {
        // The numbers below are written out for this cap: of 2005 lines, 0 to 1999 are kept and
        // the last 5 dropped.
        QCOMPARE(TraceFile::kMaxLinesPerRun, 2000);
        {
            TraceFile run(m_path);
            for (int i = 0; i < 2005; ++i)
                run.append(QString::number(i));
        }
        QStringList lines = linesOf(m_path);
        QCOMPARE(lines.size(), 2000);
        QVERIFY(lines.first().endsWith(" 0"));
        QVERIFY(lines.last().endsWith(" 1999"));

        // The next run writes its own 2000 lines after the earlier ones.
        TraceFile next(m_path);
        // One line more than the cap, so "next 2000" is dropped. The file then holds 2000 + 2000
        // lines, with the second run starting at index 2000.
        for (int i = 0; i < 2001; ++i)
            next.append(QStringLiteral("next %1").arg(i));
        lines = linesOf(m_path);
        QCOMPARE(lines.size(), 4000);
        QVERIFY(lines.at(1999).endsWith(" 1999"));
        QVERIFY(lines.at(2000).endsWith(" next 0"));
        QVERIFY(lines.last().endsWith(" next 1999"));
    }

    void ownerOnly_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file, open umask") << false;
        QTest::newRow("earlier file readable by all") << true;
    }

    void ownerOnly()
    {
        QFETCH(bool, existing);
        // An existing file has to be narrowed from 0644 to 0600 and still keep its old line, hence
        // two lines at the end.
        if (existing) {
            QVERIFY(writeAll(m_path, "old line\n"));
            QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0644) == 0);
        }
        // With a mask of 0 nothing is taken off the mode of a new file, so 0600 has to come from
        // the trace code itself. The mask belongs to the whole process and is put back at once.
        const mode_t oldMask = ::umask(0);
        TraceFile(m_path).append("line");
        ::umask(oldMask);
        QCOMPARE(modeOf(m_path), mode_t(0600));
        QCOMPARE(linesOf(m_path).size(), existing ? 2 : 1);
    }

    void refusesPlantedFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file") << "link";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("hard link to a file") << "hardlink";
        QTest::newRow("file of another user") << "foreign";
    }

    void refusesPlantedFiles()
    {
        QFETCH(QString, kind);
        const QByteArray path = QFile::encodeName(m_path);
        const QString target = m_dir->path() + "/victim";
        const QByteArray targetName = QFile::encodeName(target);
        const QByteArray victim = "the victim's own content\n";

        // A hard link is an ordinary file to lstat, unlike a symbolic link, so refusing links by
        // file type alone would not pass both rows.
        if (kind == "link" || kind == "hardlink") {
            QVERIFY(writeAll(target, victim));
            QVERIFY(kind == "link" ? ::symlink(targetName, path) == 0
                                   : ::link(targetName, path) == 0);
        } else if (kind == "dangling") {
            QVERIFY(::symlink(targetName, path) == 0);
        } else if (kind == "fifo") {
            QVERIFY(::mkfifo(path, 0666) == 0); // an open for writing would block
        } else {
            // Giving a file to another user needs root, so without it this row is skipped and not
            // counted as failed.
            if (::geteuid() != 0)
                QSKIP("needs root to plant a file owned by someone else");
            QVERIFY(writeAll(m_path, victim));
            QVERIFY(::chmod(path, 0666) == 0 && ::chown(path, 65534, 65534) == 0);
        }

        TraceFile(m_path).append("secret trace line");

        // An open that creates files would follow the link and make the target, so the target must
        // still be absent and the link still in place.
        if (kind == "dangling") {
            QVERIFY(!QFileInfo::exists(target));
            QVERIFY(QFileInfo(m_path).isSymLink());
        } else if (kind == "foreign") {
            // For the fifo nothing is read back: that append() returned at all is the result,
            // since a blocking open would hang the test.
            QCOMPARE(readAll(m_path), victim);
        } else if (kind != "fifo") {
            QCOMPARE(readAll(target), victim);
        }
    }
};

QTEST_GUILESS_MAIN(DevTraceTest)
#include "dev_trace_test.moc"
