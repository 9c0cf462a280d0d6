/* Calls the shared library through its C header alone. */
#include <stdio.h>
#include <string.h>

#include "shelvix_ffi.h"

static int failures = 0;

/* Takes over the envelope: it is released here whether or not the text matched, so a caller must
   not use it again. A null envelope is a failure and never reaches strstr. */
static void expect_contains(const char* what, char* envelope, const char* part) {
    if (!envelope || !strstr(envelope, part)) {
        fprintf(stderr, "%s: expected %s in %s\n", what, part, envelope ? envelope : "(null)");
        ++failures;
    }
    shelvix_free_string(envelope);
}

int main(int argc, char** argv) {
    char config[4096];
    /* Exit code 2 means no library folder was given, apart from 1 for failed checks. */
    if (argc < 2) return 2;
    snprintf(config, sizeof config, "{\"source\":\"local\",\"local_dir\":\"%s\"}", argv[1]);

    /* This process has made no load with "diag" yet. */
    expect_contains("no figures yet", shelvix_last_load_stats(), "{\"ok\":{}}");
    expect_contains("version", shelvix_version(), "{\"ok\":{\"version\":\"0.1.0\"}}");
    expect_contains("test library", shelvix_test_library(config), "{\"ok\":{\"books\":14}}");
    expect_contains("browse", shelvix_browse(config, "authors", false, false), "\"name\":\"Frank Herbert\"");
    expect_contains("null", shelvix_browse(NULL, "authors", false, false), "null string argument");
    /* An empty cover path gives the empty buffer, which must be releasable too. */
    shelvix_free_bytes(shelvix_fetch_cover(config, "", 10, 10));

    /* The success text has no %d, and printf ignores the spare argument. */
    printf(failures ? "%d failed\n" : "all passed\n", failures);
    return failures ? 1 : 0;
}
