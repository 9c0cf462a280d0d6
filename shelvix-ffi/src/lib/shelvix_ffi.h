/* The core's call boundary: flat functions over NUL-terminated UTF-8 text.
 *
 * Every function that returns char* returns an envelope: compact JSON text
 * holding one object with the single key "ok" (the data) or "error" (the
 * message). It is never NULL; the caller releases it with shelvix_free_string.
 * The cover function returns a byte buffer instead, released with
 * shelvix_free_bytes; {NULL, 0} means "no image".
 *
 * Functions may be called from any thread, concurrently; each call blocks its
 * calling thread until the core has answered. */
#ifndef SHELVIX_FFI_H
#define SHELVIX_FFI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SHELVIX_API __attribute__((visibility("default")))
#else
#define SHELVIX_API
#endif

typedef struct ShelvixBytes {
    uint8_t* ptr;
    size_t len;
} ShelvixBytes;

/* Library queries; config_json is the library description. */
SHELVIX_API char* shelvix_browse(const char* config_json, const char* mode, bool descending,
                                 bool by_author);
SHELVIX_API char* shelvix_book_detail(const char* config_json, int64_t book_id);
SHELVIX_API char* shelvix_list_books(const char* config_json, const char* filter /* may be NULL */,
                                     bool descending, bool by_author, bool by_date);
SHELVIX_API char* shelvix_test_library(const char* config_json);
SHELVIX_API char* shelvix_search(const char* config_json, const char* search_params_json);
SHELVIX_API char* shelvix_probe_metadata_stale(const char* config_json);
SHELVIX_API char* shelvix_last_load_stats(void);

/* A tile-sized cover image (JPEG) for a book location. */
SHELVIX_API ShelvixBytes shelvix_fetch_cover(const char* config_json, const char* cover_path,
                                             uint32_t max_w, uint32_t max_h);

/* The e-reader. */
SHELVIX_API char* shelvix_kobo_handoff_check(const char* kobo_params_json);
SHELVIX_API char* shelvix_kobo_handoff_install(const char* kobo_params_json);
SHELVIX_API char* shelvix_kobo_open_path(const char* kobo_params_json);
SHELVIX_API char* shelvix_kobo_sync_progress(void);
SHELVIX_API char* shelvix_kobo_resolve_book(const char* params_json);
SHELVIX_API char* shelvix_kobo_run_command(const char* kobo_params_json);
SHELVIX_API char* shelvix_kobo_sync_book(const char* params_json);

SHELVIX_API char* shelvix_version(void);

SHELVIX_API void shelvix_free_string(char* s);
SHELVIX_API void shelvix_free_bytes(ShelvixBytes buf);

#ifdef __cplusplus
}
#endif

#endif /* SHELVIX_FFI_H */
