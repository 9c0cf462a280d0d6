/*
 * Checks the on-disk cover cache against real files in temporary folders. A store writes a hidden
 * temporary file carrying the writer's pid, and the cover appears under a name derived from its
 * key when the write is complete. The first store also counts the folder and removes temporaries
 * whose writer is gone; when the total exceeds the cap, files go oldest first by modification
 * time. Several tests therefore plant files, set their times or start child processes before the
 * first store, since that is when the cache looks at what is already there.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "store/cover_disk_cache.h"

namespace {

// Taken once at start-up. Tests add at most some hours to it, so a planted file is still older
// than one the cache writes during the test.
const QDateTime kPast = QDateTime::currentDateTimeUtc().addDays(-30);

// A cover file as an earlier run would have left it.
bool writeOld(const QString &dir, const QString &name, qint64 size, const QDateTime &modified,
              bool sparse = false)
{
    QFile f(dir + QLatin1Char('/') + name);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Sparse files give the folder its apparent size without filling the disk.
    const bool written = sparse ? f.resize(size) : f.write(QByteArray(size, 'x')) == size;
    // The flush has to come before the time is set: data still in QFile's buffer would be written
    // on close and move the modification time back to now.
    return written && f.flush() && f.setFileTime(modified, QFileDevice::FileModificationTime);
}

bool age(const QString &dir, const QString &key, const QDateTime &modified)
{
    // ReadWrite keeps the content, where WriteOnly would truncate it. It also creates a missing
    // file, so the key must have been stored before.
    QFile f(dir + QLatin1Char('/') + CoverDiskCache::fileNameFor(key));
    return f.open(QIODevice::ReadWrite) && f.setFileTime(modified, QFileDevice::FileModificationTime);
}

QStringList filesIn(const QString &dir)
{
    // Hidden is needed to see the temporaries, whose names start with a dot. Sorting lets tests
    // compare whole lists.
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

// The size must be at least 2. The 0xff and the zero byte would be damaged by code that treats the
// bytes as text or as a zero-terminated string.
QByteArray cover(qsizetype size, char fill)
{
    QByteArray bytes(size, fill);
    bytes[0] = '\xff';
    bytes[1] = '\0';
    return bytes;
}

// Cuts every write to a regular file short past the limit while it lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // The default action of SIGXFSZ ends the process. Ignored, the write fails with an error
        // that the cache can handle, so this must be in place before the limit drops.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = m_saved;
        // Lowers the soft limit and leaves the hard one alone, so the destructor may raise it
        // again without privileges.
        lower.rlim_cur = limit;
        m_active = setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit is lifted before the handler returns; the other way round, a write in between
        // could kill the process. Both settings apply to the whole process, not just to this
        // thread.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool isActive() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};

// A child process that stores the cover and is stopped by its first write
// past 16 bytes, in the middle of writing the temporary file; -1 when that did
// not happen.
pid_t stoppedMidStore(const QString &dir, const QString &key, const QByteArray &bytes)
{
    const pid_t child = ::fork();
    if (child == 0) {
        struct sigaction stop {};
        // Stops the child from inside the signal, so it stays alive with its temporary file
        // unfinished and has no chance to clean up.
        stop.sa_handler = [](int) { ::raise(SIGSTOP); };
        ::sigaction(SIGXFSZ, &stop, nullptr);
        const rlimit limit{16, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // If the store returns after all, the child leaves through _exit, which skips the exit
        // handlers it inherited from the test process.
        CoverDiskCache(dir, 1 << 20).store(key, bytes);
        ::_exit(0);
    }
    int status = 0;
    // WUNTRACED makes waitpid report a stopped child as well as an ended one. On success the child
    // is still there, and the caller has to kill and reap it.
    if (child > 0 && ::waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status))
        return child;
    return -1;
}

// A pid that no process has: that of a child that has ended and been reaped.
qint64 deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // Reaping comes first because an ended child that has not been waited for still occupies its
    // pid and would look alive.
    return child;
}

} // namespace

class CoverDiskCacheTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileNames_data();
    void fileNames();
    void defaults();
    void storeAndLoad();
    void replacingAFile();
    void firstStoreCountsTheFolder();
    void pruneDeletesOldestFirst();
    void defaultCapTrimsAFullFolder();
    void laterStorePrunesWhenOverCap();
    void pruneUnderCapKeepsAll();
    void cutShortWriteLeavesNoCover();
    void killedStoreIsSweptOnceItsProcessIsGone();
    void sweepTakesOnlyTemporariesOfGoneProcesses();
    void unusableFolderFailsQuietly();
    void concurrentStoresAndLoads();
};

// Fixed names for fixed keys: 64 lower-case hex digits and ".jpg". If the naming changed, covers
// from earlier runs would no longer be found.
void CoverDiskCacheTest::fileNames_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");

    QTest::newRow("ascii") << "abc"
                           << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.jpg";
    QTest::newRow("empty") << ""
                           << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.jpg";
    // A key beyond ASCII, so the way it is turned into bytes is pinned as well.
    QTest::newRow("utf-8 location")
        << QStringLiteral("/lib/村上春樹/ノルウェイの森 (11)")
        << "982aee7a484c5c4f2b1a8f6c6f0d7ed24736c150403008c205e83a4a05f510ca.jpg";
}

void CoverDiskCacheTest::fileNames()
{
    QFETCH(QString, key);
    QFETCH(QString, name);
    QCOMPARE(CoverDiskCache::fileNameFor(key), name);

    // The file lands under that name, so a later run finds it.
    QTemporaryDir dir;
    {
        // This cache is destroyed before the next one is made, so the later load can only come
        // from the file.
        CoverDiskCache cache(dir.path(), 1 << 20);
        cache.store(key, cover(100, 'a'));
    }
    // Exactly one file: no temporary and no index is left beside the cover.
    QCOMPARE(filesIn(dir.path()), QStringList{name});
    CoverDiskCache nextRun(dir.path(), 1 << 20);
    QByteArray bytes;
    QVERIFY(nextRun.load(key, bytes));
    QCOMPARE(bytes, cover(100, 'a'));
}

void CoverDiskCacheTest::defaults()
{
    QTemporaryDir home;
    // qgetenv gives an empty result for an unset variable and for an empty one, so whether it was
    // set is kept separately for the restore at the end.
    const bool hadCacheHome = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    // Has to be set before the path is computed, as Qt's cache location follows this variable.
    qputenv("XDG_CACHE_HOME", home.path().toUtf8());

    const QString expected =
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1String("/shelvix-covers");
    QCOMPARE(coverCacheDirPath(), expected);
    // Makes sure the override took effect before a cache is created, so the test does not work in
    // the user's real cache folder.
    QVERIFY(expected.startsWith(home.path()));

    CoverDiskCache cache;
    QCOMPARE(cache.dir(), expected);
    // 256 * 1024 * 1024 bytes.
    QCOMPARE(cache.cap(), qint64(268435456));
    QVERIFY(QFileInfo(expected).isDir()); // made with its parents

    if (hadCacheHome)
        qputenv("XDG_CACHE_HOME", savedCache);
    else
        qunsetenv("XDG_CACHE_HOME");
}

void CoverDiskCacheTest::storeAndLoad()
{
    QTemporaryDir dir;
    CoverDiskCache cache(dir.path(), 1 << 20);
    const QString key = QStringLiteral("/lib/Frank Herbert/Dune (6)");
    const QByteArray bytes = cover(4096, 'd');

    QByteArray got = "stale";
    QVERIFY(!cache.load(key, got));

    cache.store(key, bytes);
    // Reads the file directly, so a store and a load that distorted the bytes in matching ways
    // would still be caught.
    QFile file(dir.path() + QLatin1Char('/') + CoverDiskCache::fileNameFor(key));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes); // exactly as given
    file.close();

    QVERIFY(cache.load(key, got));
    QCOMPARE(got, bytes);
    QVERIFY(!cache.load(QStringLiteral("/lib/Frank Herbert/Dune Messiah (7)"), got));

    // Loading neither changes the file nor makes it look newer.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(kPast, QFileDevice::FileModificationTime));
    file.close();
    QVERIFY(cache.load(key, got));
    // Pruning goes by modification time, so being loaded does not make a cover younger or save it
    // from deletion. Whole seconds are compared, which leaves out differences in how finely times
    // are kept.
    QCOMPARE(QFileInfo(file.fileName()).lastModified().toSecsSinceEpoch(), kPast.toSecsSinceEpoch());
    QCOMPARE(got, bytes);

    // Empty bytes write nothing; an empty file is no cover.
    cache.store(QStringLiteral("/lib/empty"), QByteArray());
    QVERIFY(!QFile::exists(dir.path() + QLatin1Char('/') + CoverDiskCache::fileNameFor(QStringLiteral("/lib/empty"))));
    // A zero-length file under the right name must be reported as a miss, or a caller would get an
    // empty image.
    QVERIFY(writeOld(dir.path(), CoverDiskCache::fileNameFor(QStringLiteral("/lib/zero")), 0, kPast));
    QVERIFY(!cache.load(QStringLiteral("/lib/zero"), got));
}

void CoverDiskCacheTest::replacingAFile()
{
    QTemporaryDir dir;
    CoverDiskCache cache(dir.path(), 1 << 20);
    // -1 means "not counted yet", as distinct from 0 for an empty folder.
    QCOMPARE(cache.totalSize(), -1);

    cache.store(QStringLiteral("a"), cover(600, 'a'));
    QCOMPARE(cache.totalSize(), 600);
    cache.store(QStringLiteral("b"), cover(100, 'b'));
    QCOMPARE(cache.totalSize(), 700);

    // The count moves by the difference of the two sizes.
    cache.store(QStringLiteral("a"), cover(300, 'A'));
    // 700 - 600 + 300 = 400; adding the new size without taking off the old would give 1000.
    QCOMPARE(cache.totalSize(), 400);
    cache.store(QStringLiteral("b"), cover(900, 'B'));
    // 400 - 100 + 900 = 1200, the case where the replacement is larger.
    QCOMPARE(cache.totalSize(), 1200);

    QByteArray got;
    QVERIFY(cache.load(QStringLiteral("a"), got));
    QCOMPARE(got, cover(300, 'A'));
    QCOMPARE(filesIn(dir.path()).size(), 2);
}

void CoverDiskCacheTest::firstStoreCountsTheFolder()
{
    QTemporaryDir dir;
    QVERIFY(writeOld(dir.path(), CoverDiskCache::fileNameFor(QStringLiteral("old 1")), 1000, kPast));
    QVERIFY(writeOld(dir.path(), CoverDiskCache::fileNameFor(QStringLiteral("old 2")), 2000, kPast));
    QVERIFY(writeOld(dir.path(), QStringLiteral("notes.txt"), 5000, kPast)); // not a cover

    CoverDiskCache cache(dir.path(), 1 << 20);
    QCOMPARE(cache.totalSize(), -1); // not counted before the first store
    cache.store(QStringLiteral("new"), cover(10, 'n'));
    // 1000 + 2000 + 10. The 5000 bytes of notes.txt stay out of the total.
    QCOMPARE(cache.totalSize(), 3010);
}

void CoverDiskCacheTest::pruneDeletesOldestFirst()
{
    QTemporaryDir dir;
    // Written out of age order, so only the times decide.
    const QList<int> order{7, 2, 11, 0, 14, 5, 9, 1, 12, 3, 8, 13, 4, 10, 6};
    // File i is i hours younger than old-00, so the number in the name is also the rank by age.
    for (int i : order)
        QVERIFY(writeOld(dir.path(), QStringLiteral("old-%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 1000,
                         kPast.addSecs(3600 * i)));

    CoverDiskCache cache(dir.path(), 10000);
    // This first store counts 15 * 1000 + 500 bytes. Five deletions leave 10500, still above the
    // cap of 10000, so a sixth is needed.
    cache.store(QStringLiteral("new"), cover(500, 'n'));

    // 15500 bytes: the six oldest go, leaving 9500.
    QStringList expected{CoverDiskCache::fileNameFor(QStringLiteral("new"))};
    for (int i = 6; i < 15; ++i)
        expected << QStringLiteral("old-%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
    // The new cover's name is a hash, so its place among the "old-" names is best left to the
    // sort.
    expected.sort();
    QCOMPARE(filesIn(dir.path()), expected);
    QCOMPARE(cache.totalSize(), 9500);
}

void CoverDiskCacheTest::defaultCapTrimsAFullFolder()
{
    QTemporaryDir dir;
    constexpr qint64 mib = 1024 * 1024;
    // Thirty files of 10 MiB each by apparent size, which is the size the cache adds up.
    for (int i = 0; i < 30; ++i)
        QVERIFY(writeOld(dir.path(), QStringLiteral("run-%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 10 * mib,
                         kPast.addSecs(60 * i), true));

    CoverDiskCache cache(dir.path());
    cache.store(QStringLiteral("/lib/Victor Hugo/Les Miserables (5)"), cover(2048, 'h'));

    // 300 MiB of old covers: the five oldest go to get under 256 MiB.
    const QStringList left = filesIn(dir.path());
    // 30 - 5 + 1 new cover. Four deletions would leave 260 MiB and the new 2048 bytes, still over
    // the cap; five leave 250 MiB and 2048 bytes.
    QCOMPARE(left.size(), 26);
    for (int i = 0; i < 5; ++i)
        QVERIFY(!left.contains(QStringLiteral("run-%1.jpg").arg(i, 2, 10, QLatin1Char('0'))));
    QVERIFY(left.contains(CoverDiskCache::fileNameFor(QStringLiteral("/lib/Victor Hugo/Les Miserables (5)"))));
    QCOMPARE(cache.totalSize(), 250 * mib + 2048);
    QVERIFY(cache.totalSize() <= CoverDiskCache::kDefaultCap);
}

void CoverDiskCacheTest::laterStorePrunesWhenOverCap()
{
    QTemporaryDir dir;
    CoverDiskCache cache(dir.path(), 3000);
    const QStringList keys{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    for (int i = 0; i < keys.size(); ++i) {
        cache.store(keys.at(i), cover(1000, 'x'));
        // Spreads the files one hour apart. Written in quick succession they could share a
        // modification time, and then the oldest would not be defined.
        QVERIFY(age(dir.path(), keys.at(i), kPast.addSecs(3600 * i)));
    }
    // At the cap but not over it: nothing goes.
    QCOMPARE(filesIn(dir.path()).size(), 3);
    QCOMPARE(cache.totalSize(), 3000);

    // "a" is the oldest.
    cache.store(QStringLiteral("d"), cover(1000, 'd'));
    // The fourth cover brings the total to 4000. Deleting "a" gives 3000, which equals the cap,
    // and there the pruning stops.
    QByteArray got;
    QVERIFY(!cache.load(QStringLiteral("a"), got));
    for (const QString &key : {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")})
        QVERIFY2(cache.load(key, got), qPrintable(key));
    QCOMPARE(cache.totalSize(), 3000);
}

void CoverDiskCacheTest::pruneUnderCapKeepsAll()
{
    QTemporaryDir dir;
    QVERIFY(writeOld(dir.path(), QStringLiteral("x.jpg"), 700, kPast));
    QVERIFY(writeOld(dir.path(), QStringLiteral("y.jpg"), 300, kPast.addSecs(10)));
    CoverDiskCache cache(dir.path(), 1000);
    // prune() returns the bytes that remain and counts the folder itself, so it works without an
    // earlier store. A total equal to the cap deletes nothing.
    QCOMPARE(cache.prune(), 1000);
    QCOMPARE(filesIn(dir.path()).size(), 2);
    QCOMPARE(cache.totalSize(), 1000);

    QVERIFY(writeOld(dir.path(), QStringLiteral("z.jpg"), 1, kPast.addSecs(20)));
    // z.jpg was added behind the cache's back, so this passes only if prune() counts afresh: 700 +
    // 300 + 1 = 1001 is over by one byte, and removing x.jpg, the oldest, leaves 301.
    QCOMPARE(cache.prune(), 301);
    QCOMPARE(filesIn(dir.path()), (QStringList{QStringLiteral("y.jpg"), QStringLiteral("z.jpg")}));
}

void CoverDiskCacheTest::cutShortWriteLeavesNoCover()
{
    QTemporaryDir dir;
    // 16 MiB, far above what is written here, so a missing file could not be blamed on pruning.
    CoverDiskCache cache(dir.path(), 1 << 24);
    const QByteArray earlier = cover(1000, 'e');
    cache.store(QStringLiteral("kept"), earlier);
    const QStringList before = filesIn(dir.path());

    {
        // The covers below are 256 KiB, so each write fails after its first 16 KiB. The scope ends
        // before the results are checked, which puts the old limit back.
        FileSizeLimit limit(16 * 1024);
        QVERIFY(limit.isActive());
        cache.store(QStringLiteral("new"), cover(256 * 1024, 'n'));
        // The replacement fails as well, and the earlier cover must survive whole. That rules out
        // writing straight into the existing file.
        cache.store(QStringLiteral("kept"), cover(256 * 1024, 'k'));
    }

    // No half file under either name and no temporary left behind.
    QCOMPARE(filesIn(dir.path()), before);
    QByteArray got;
    QVERIFY(!cache.load(QStringLiteral("new"), got));
    QVERIFY(cache.load(QStringLiteral("kept"), got));
    QCOMPARE(got, earlier);
    // A failed store leaves the total as it was, for the new key and for the replaced one.
    QCOMPARE(cache.totalSize(), 1000);
}

// A store killed mid-write leaves its temporary file; another process's
// cache leaves it while the writer lives, and its first store removes it once
// the writer is gone.
void CoverDiskCacheTest::killedStoreIsSweptOnceItsProcessIsGone()
{
    QTemporaryDir dir;
    const QString key = QStringLiteral("/lib/Frank Herbert/Dune (6)");
    const pid_t child = stoppedMidStore(dir.path(), key, cover(4096, 'd'));
    QVERIFY(child > 0);
    const QStringList left = filesIn(dir.path());
    QCOMPARE(left.size(), 1);
    const QString temporary = left.constFirst();
    // The temporary's name is a dot, the cover's final name, the writer's pid and a suffix after a
    // dash. The sweep depends on reading the pid back from it.
    QVERIFY2(temporary.startsWith(QLatin1Char('.') + CoverDiskCache::fileNameFor(key) + QLatin1Char('.')
                                  + QString::number(child) + QLatin1Char('-')),
             qPrintable(temporary));
    QCOMPARE(CoverDiskCache::writerOfTemporary(temporary), qint64(child));

    {
        // The child is stopped, not dead, so its pid still exists and this cache's first store
        // must leave the file alone.
        CoverDiskCache whileItLives(dir.path(), 1 << 20);
        whileItLives.store(QStringLiteral("other"), cover(100, 'o'));
    }
    QVERIFY(filesIn(dir.path()).contains(temporary));

    QCOMPARE(::kill(child, SIGKILL), 0);
    // Without this wait the killed child would keep its pid as a zombie, and the next store would
    // take the writer for a living one.
    QCOMPARE(::waitpid(child, nullptr, 0), child);
    CoverDiskCache nextRun(dir.path(), 1 << 20);
    QByteArray got;
    QVERIFY(!nextRun.load(key, got)); // the half-written cover never became one
    nextRun.store(key, cover(200, 'D'));
    // filesIn returns sorted names, so the two have to be listed in sorted order here; other keys
    // might need them the other way round.
    QCOMPARE(filesIn(dir.path()),
             (QStringList{CoverDiskCache::fileNameFor(key), CoverDiskCache::fileNameFor(QStringLiteral("other"))}));
    QVERIFY(nextRun.load(key, got));
    QCOMPARE(got, cover(200, 'D'));
    // 200 + 100: the swept temporary is not part of the total.
    QCOMPARE(nextRun.totalSize(), 300);
}

// Only this user's regular files under the temporary name of a gone process.
void CoverDiskCacheTest::sweepTakesOnlyTemporariesOfGoneProcesses()
{
    QTemporaryDir dir;
    const QString gone = QString::number(deadPid());
    // The parent process stands for another living writer, and this process's own pid for a store
    // under way in the same program.
    const QString alive = QString::number(::getppid());
    const QString self = QString::number(::getpid());
    const QString name = CoverDiskCache::fileNameFor(QStringLiteral("k"));
    const QString removed = QLatin1Char('.') + name + QLatin1Char('.') + gone + QLatin1String("-3");
    // All of these must survive: two whose writer is alive, then near misses carrying the dead
    // pid. These have a second dash part, a leading zero in the suffix, no suffix, upper-case
    // digits, one digit too few, no leading dot, or a name that is not a hash. A looser pattern
    // would delete files the cache never wrote.
    const QStringList kept{
        QLatin1Char('.') + name + QLatin1Char('.') + alive + QLatin1String("-0"),
        QLatin1Char('.') + name + QLatin1Char('.') + self + QLatin1String("-0"),
        // Names that only look like a temporary's.
        QLatin1Char('.') + name + QLatin1Char('.') + gone + QLatin1String("-0-1"),
        QLatin1Char('.') + name + QLatin1Char('.') + gone + QLatin1String("-01"),
        QLatin1Char('.') + name + QLatin1Char('.') + gone,
        QLatin1Char('.') + name.toUpper().replace(QLatin1String(".JPG"), QLatin1String(".jpg")) + QLatin1Char('.')
            + gone + QLatin1String("-1"),
        QLatin1Char('.') + name.mid(1) + QLatin1Char('.') + gone + QLatin1String("-1"),
        name + QLatin1Char('.') + gone + QLatin1String("-1"),
        QLatin1String(".notes.jpg.") + gone + QLatin1String("-1"),
    };
    QVERIFY(writeOld(dir.path(), removed, 10, kPast));
    for (const QString &k : kept)
        QVERIFY(writeOld(dir.path(), k, 10, kPast));
    // The name is a perfect match and the pid is dead, so the owner is the one thing that saves
    // this file.
    const QString foreign = QLatin1Char('.') + name + QLatin1Char('.') + gone + QLatin1String("-4");
    QVERIFY(writeOld(dir.path(), foreign, 10, kPast));
    QCOMPARE(::chown(QFile::encodeName(dir.filePath(foreign)).constData(), 65534, 65534), 0); // the tests run as root
    QVERIFY(writeOld(dir.path(), QStringLiteral("target.txt"), 10, kPast));
    // Here the name and the pid match too, but it is a symbolic link and not a regular file. Its
    // target has to exist, or filesIn would not list the link.
    const QString link = QLatin1Char('.') + name + QLatin1Char('.') + gone + QLatin1String("-5");
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("target.txt")), dir.filePath(link)));

    CoverDiskCache cache(dir.path(), 1 << 20);
    // The sweep happens as part of this first store.
    cache.store(QStringLiteral("new"), cover(10, 'n'));

    QStringList expected = kept;
    expected << foreign << link << QStringLiteral("target.txt") << CoverDiskCache::fileNameFor(QStringLiteral("new"));
    expected.sort();
    QCOMPARE(filesIn(dir.path()), expected);
    // The link itself is still there and was not replaced by a regular file of the same name.
    QVERIFY(QFileInfo(dir.filePath(link)).isSymLink());
}

void CoverDiskCacheTest::unusableFolderFailsQuietly()
{
    QTemporaryDir dir;
    QVERIFY(writeOld(dir.path(), QStringLiteral("a-file"), 10, kPast));
    // The path leads through a regular file, so the folder cannot be created even by root, whom
    // missing permissions would not stop.
    CoverDiskCache cache(dir.path() + QLatin1String("/a-file/covers"), 1000);
    cache.store(QStringLiteral("k"), cover(100, 'k'));
    QByteArray got;
    QVERIFY(!cache.load(QStringLiteral("k"), got));
    // The folder was never counted, so the total stays at "not counted" and does not become 0 or
    // 100.
    QCOMPARE(cache.totalSize(), -1);
}

void CoverDiskCacheTest::concurrentStoresAndLoads()
{
    QTemporaryDir dir;
    // All threads share this one cache. The cap of 16 MiB is far above the total written, so a
    // miss cannot come from pruning.
    CoverDiskCache cache(dir.path(), 1 << 24);
    constexpr int threads = 6;
    constexpr int perThread = 40;

    std::vector<std::thread> workers;
    // One slot per thread, so the counters need no lock.
    std::vector<int> misses(threads, 0);
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the threads run. Misses are
        // counted rather than asserted, since a failing QCOMPARE would merely return from the
        // lambda.
        workers.emplace_back([&cache, &misses, t] {
            for (int i = 0; i < perThread; ++i) {
                const QString key = QStringLiteral("/lib/%1/%2").arg(t).arg(i);
                // The size varies with i and the fill letter with t, so a cover that ended up
                // under another key would be noticed.
                cache.store(key, cover(100 + i, char('a' + t)));
                QByteArray got;
                if (!cache.load(key, got) || got != cover(100 + i, char('a' + t)))
                    ++misses[t];
            }
        });
    }
    // The counters may be read only after all threads have been joined.
    for (std::thread &w : workers)
        w.join();

    for (int t = 0; t < threads; ++t)
        QCOMPARE(misses[t], 0);
    // 6 * 40 = 240 covers, and no temporary among them.
    QCOMPARE(filesIn(dir.path()).size(), threads * perThread);
    qint64 expected = 0;
    for (int i = 0; i < perThread; ++i)
        expected += 100 + i;
    // One thread stores 40 * 100 + (0 + 1 + ... + 39) = 4780 bytes, so six store 28680. An update
    // lost between threads would make the total differ.
    QCOMPARE(cache.totalSize(), expected * threads);
}

QTEST_MAIN(CoverDiskCacheTest)
#include "cover_disk_cache_test.moc"
