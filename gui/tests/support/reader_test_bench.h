#ifndef SHELVIX_READER_TEST_BENCH_H
#define SHELVIX_READER_TEST_BENCH_H

// What the tests of Read on Kobo against the stand-in reader share: private
// folders, a copy of the fixture library, the reader put back as it came
// before each test, and the fixture's books where a look-up expects them.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>

#include "support/fixture_library.h"
#include "support/store_test_env.h"
#include "support/test_reader.h"

// Where the look-up expects the fixture's books on the reader.
inline const QString kHobbitOnReader = QStringLiteral("Tolkien, J. R. R/Hobbit, The - J. R. R. Tolkien.kepub.epub");
inline const QString kDuneOnReader = QStringLiteral("Herbert, Frank/Dune - Frank Herbert.kepub.epub");

class ReaderTestBench
{
public:
    static constexpr int kReaderMs = 60000;

    // Empty when all is in place, else what is not.
    QString setUp()
    {
        m_env = std::make_unique<StoreTestEnv>();
        m_library = std::make_unique<FixtureLibrary>();
        m_reader = std::make_unique<TestReader>();
        if (!m_env->isValid() || !m_library->isValid())
            return QStringLiteral("no private folders or no library copy");
        return m_reader->isValid() ? QString() : QStringLiteral("run through scripts/with-reader-sshd");
    }

    // Before each test: the reader as it came, no settings file.
    void reset() const
    {
        m_reader->reset();
        QFile::remove(AppSettings::settingsPath());
    }

    // After each test: every e-reader task has ended.
    static bool drain() { return QThreadPool::globalInstance()->waitForDone(kReaderMs); }

    QString libraryDir() const { return m_library->dir(); }
    // The Hobbit's EPUB in the library copy.
    QFileInfo hobbitEpub() const
    {
        return QFileInfo(libraryDir() + QLatin1String("/J. R. R. Tolkien/The Hobbit (1)/The Hobbit - J. R. R. Tolkien.epub"));
    }
    AppSettings settings(bool handoffSettled) const { return TestReader::settingsFor(libraryDir(), handoffSettled); }
    // The same without a password: the core logs in with the default key,
    // and the settings survive a save without a credential store.
    AppSettings keyLoginSettings(bool handoffSettled) const
    {
        AppSettings s = settings(handoffSettled);
        s.setKoboPassword(QLatin1String(TestReader::kIp), QString());
        return s;
    }

private:
    std::unique_ptr<StoreTestEnv> m_env;
    std::unique_ptr<FixtureLibrary> m_library;
    std::unique_ptr<TestReader> m_reader;
};

// Makes home the process's HOME, with the reader's key as the default key
// file when withKey. For main(), before any thread runs.
inline bool useReaderHome(const QTemporaryDir &home, bool withKey)
{
    const QString key = qEnvironmentVariable("SHELVIX_TEST_SSH_KEY_ED25519");
    const QString target = home.path() + QLatin1String("/.ssh/id_ed25519");
    if (!home.isValid() || !QDir(home.path()).mkpath(QStringLiteral(".ssh")))
        return false;
    // Beside no reader there is no key; the tests then say how to run them.
    if (withKey && !key.isEmpty()
        && (!QFile::copy(key, target) || !QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner)))
        return false;
    qputenv("HOME", QFile::encodeName(home.path()));
    return true;
}

// main() of a test beside the reader, in a private home; withKey puts the
// reader's key there as the default one, which the core takes when no
// password is kept.
#define SHELVIX_READER_TEST_MAIN(TestClass, withKey)                                               \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        QTemporaryDir home;                                                                        \
        if (!useReaderHome(home, withKey))                                                         \
            return 1;                                                                              \
        QApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

#endif
