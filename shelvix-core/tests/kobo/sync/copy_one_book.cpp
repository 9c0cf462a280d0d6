// One copy of a library book to the test reader, as another program on this
// machine would make it, so that a test can run two at once or kill one:
//
//   shelvix-copy-one-book LIBRARY_FOLDER BOOK_ID [READER_ADDRESS]
//
// The reader's password comes from SHELVIX_TEST_SSH_PASSWORD, the data folder
// and home from the environment. Prints "opened <path>" or "failed <code>
// <message>" on one line; exits with 0 once the book is in place and opened.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "executor.h"
#include "kobo/sync/sync_book.h"

int main(int argc, char** argv) {
    using namespace shelvix;
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s LIBRARY_FOLDER BOOK_ID [READER_ADDRESS]\n", argv[0]);
        return 2;
    }
    const char* password = std::getenv("SHELVIX_TEST_SSH_PASSWORD");
    if (!password) {
        std::fprintf(stderr, "SHELVIX_TEST_SSH_PASSWORD is not set\n");
        return 2;
    }
    const std::string ip = argc == 4 ? argv[3] : "127.0.0.1";
    const kobo::KoboOutcome outcome = [&] {
        testing::Executor executor(2);
        return executor.run(kobo::sync::sync_book(db::LocalLibrary{argv[1]}, ip, kobo::ssh::Password{password},
                                                  std::stoll(argv[2])));
    }();
    if (const auto* opened = std::get_if<kobo::Opened>(&outcome)) {
        std::printf("opened %s\n", opened->path.c_str());
        return 0;
    }
    const auto& failed = std::get<kobo::Failed>(outcome);
    std::printf("failed %d %s\n", failed.code, failed.message.c_str());
    return 1;
}
