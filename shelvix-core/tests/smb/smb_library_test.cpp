#include "db/library_spec.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "smb/smb_client.h"
#include "smb/unc_path.h"

namespace shelvix::db {
namespace {

// A printing operator would be one careless log line away from showing the password.
template <class T>
concept Printable = requires(std::ostream& out, const T& value) { out << value; };
static_assert(!Printable<smb::SmbLogin>);
static_assert(!Printable<SmbLibrary>);

TEST(SmbLibrary, TrimsOnlySlashesAtTheEndsOfTheRemoteFolder) {
    struct Case {
        const char* remote_dir;
        const char* folder;
        const char* metadata_path;
    };
    const Case cases[] = {
        {"/Books/Calibre/", "Books/Calibre", "Books/Calibre/metadata.db"},
        {"///Books//", "Books", "Books/metadata.db"},
        {"", "", "metadata.db"},
        {"/", "", "metadata.db"},
        {"////", "", "metadata.db"},
        {"Books//Calibre", "Books//Calibre", "Books//Calibre/metadata.db"},
        {"\\Books/", "\\Books", "\\Books/metadata.db"},
        {" Books ", " Books ", " Books /metadata.db"},
        {"/ Books/ ", " Books/ ", " Books/ /metadata.db"},
        // A folder that names the file is still a folder.
        {"calibre/metadata.db", "calibre/metadata.db", "calibre/metadata.db/metadata.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote_dir);
        const SmbLibrary library = SmbLibrary::make("nas", "books", c.remote_dir, "u", "p", "d");
        EXPECT_EQ(library.remote_dir, c.folder);
        EXPECT_EQ(library.metadata_path, c.metadata_path);
    }
}

TEST(SmbLibrary, KeepsEverySettingWhereItBelongs) {
    const SmbLibrary library = SmbLibrary::make(" NAS:1445 ", "Books ", "/x/", "user", "secret", "HOME");
    EXPECT_EQ(library.host, " NAS:1445 ");
    EXPECT_EQ(library.share, "Books ");
    EXPECT_TRUE((library.login == smb::SmbLogin{" NAS:1445 ", "user", "secret", "HOME"}));

    // Nothing is checked here: an empty server or share fails when it is used.
    const SmbLibrary blank = SmbLibrary::make("", "", "", "", "", "");
    EXPECT_TRUE((blank.login == smb::SmbLogin{}));
    EXPECT_EQ(blank.metadata_path, "metadata.db");
}

// The SMB operations put the metadata path inside the share; a backslash the
// folder kept must not make it absolute there.
TEST(SmbLibrary, MetadataPathOfABackslashFolderStaysInsideTheShare) {
    const SmbLibrary library = SmbLibrary::make("nas", "books", "\\Calibre/", "", "", "");
    const auto path = smb::unc_path(library.host, library.share, library.metadata_path);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->path, "Calibre\\metadata.db");
}

TEST(SmbLogin, CloneIsAnEqualIndependentCopy) {
    smb::SmbLogin login{"nas", "user", "secret", "HOME"};
    const smb::SmbLogin copy = smb::clone_smb_settings(login);
    EXPECT_TRUE(copy == login);
    login.password = "changed";
    login.user.clear();
    EXPECT_TRUE((copy == smb::SmbLogin{"nas", "user", "secret", "HOME"}));
}

}  // namespace
}  // namespace shelvix::db
