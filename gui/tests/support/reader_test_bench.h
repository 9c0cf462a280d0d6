#ifndef SHELVIX_READER_TEST_BENCH_H
#define SHELVIX_READER_TEST_BENCH_H

// What the tests of Read on Kobo against the stand-in reader share: private
// folders, a copy of the fixture library, the reader put back as it came
// before each test, and the fixture's books where a look-up expects them.

#include <QFile>
#include <QFileInfo>
#include <QString>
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

private:
    std::unique_ptr<StoreTestEnv> m_env;
    std::unique_ptr<FixtureLibrary> m_library;
    std::unique_ptr<TestReader> m_reader;
};

#endif
