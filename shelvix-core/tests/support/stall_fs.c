// stall_fs MOUNTPOINT: a FUSE file system holding one file, metadata.db, whose
// reads hang the way reads on a dead network mount do, until the test lets
// them go. From then on every held read and every later one fails with EIO.
//
// With STALL_FS_BOOKS=N (1 to 100000) in its environment, the root also holds
// N empty files "Stalled Book NNNNNN - Stall Test.epub" and, listed after
// them, a folder "later" whose listing hangs and fails like the reads: a find
// over the mount prints the books, then waits on the folder.
//
// Runs in the foreground, steered by lines on standard input, each answered
// by one line on standard output:
//   release   "released" once every held read has been failed
//   status    "reads=N open=M": reads (of the file or of the folder "later")
//             held now, handles of metadata.db open
// SIGTERM, SIGINT or SIGHUP, or the end of standard input, fails the held
// reads, unmounts and exits with 0.
//
// Reads are parked rather than slept on, so a single loop thread keeps
// answering lookups, opens, closes and commands while any number of reads hang.

#define _GNU_SOURCE  // pipe2
#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kFileIno = 2, kFolderIno = 3, kFirstBookIno = 4 };
static const char kFileName[] = "metadata.db";
static const char kFolderName[] = "later";
static const char kBookFormat[] = "Stalled Book %06d - Stall Test.epub";
enum { kMaxBooks = 100000, kBookNameSize = 64 };
static int book_count;  // set once, before the mount
// About what Calibre keeps for a few thousand books.
static const off_t kFileSize = 4 << 20;

struct held_read {
    fuse_req_t req;
    struct held_read* next;
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct held_read* held;  // all under lock
static int held_count;
static int open_count;
static int released;

static time_t mounted_at;
static int stop_pipe[2] = {-1, -1};

static int fill_attr(fuse_ino_t ino, struct stat* st) {
    memset(st, 0, sizeof *st);
    st->st_ino = ino;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_atime = st->st_mtime = st->st_ctime = mounted_at;
    if (ino == FUSE_ROOT_ID) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (ino == kFileIno) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = kFileSize;
        st->st_blocks = kFileSize / 512;
        return 0;
    }
    if (book_count > 0 && ino == kFolderIno) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (ino >= kFirstBookIno && ino < (fuse_ino_t)kFirstBookIno + (fuse_ino_t)book_count) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        return 0;
    }
    return -1;
}

static void book_name(int index, char name[kBookNameSize]) { snprintf(name, kBookNameSize, kBookFormat, index + 1); }

// The inode of a name in the root, or 0.
static fuse_ino_t root_entry(const char* name) {
    if (strcmp(name, kFileName) == 0) return kFileIno;
    if (book_count == 0) return 0;
    if (strcmp(name, kFolderName) == 0) return kFolderIno;
    int number = 0;
    char again[kBookNameSize];
    if (sscanf(name, "Stalled Book %d", &number) != 1 || number < 1 || number > book_count) return 0;
    book_name(number - 1, again);
    return strcmp(name, again) == 0 ? (fuse_ino_t)(kFirstBookIno + number - 1) : 0;
}

// Parks the request until release_reads(); after it, fails it at once.
static void hold(fuse_req_t req) {
    struct held_read* entry = malloc(sizeof *entry);
    pthread_mutex_lock(&lock);
    if (released || !entry) {
        pthread_mutex_unlock(&lock);
        free(entry);
        fuse_reply_err(req, EIO);
        return;
    }
    // Answered by release_reads(), from the command thread or at the stop.
    entry->req = req;
    entry->next = held;
    held = entry;
    ++held_count;
    pthread_mutex_unlock(&lock);
}

// Fails every held read; later reads fail as they come. The answers go out
// under the lock: the stop's own call then waits for any answer still being
// sent from the command thread, and none follows the session's end.
static void release_reads(void) {
    pthread_mutex_lock(&lock);
    released = 1;
    struct held_read* list = held;
    held = NULL;
    held_count = 0;
    while (list) {
        struct held_read* next = list->next;
        fuse_reply_err(list->req, EIO);
        free(list);
        list = next;
    }
    pthread_mutex_unlock(&lock);
}

static void sf_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    const fuse_ino_t ino = parent == FUSE_ROOT_ID ? root_entry(name) : 0;
    if (ino == 0) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    struct fuse_entry_param entry;
    memset(&entry, 0, sizeof entry);
    entry.ino = ino;
    entry.attr_timeout = 1.0;
    entry.entry_timeout = 1.0;
    fill_attr(ino, &entry.attr);
    fuse_reply_entry(req, &entry);
}

static void sf_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    (void)fi;
    struct stat st;
    if (fill_attr(ino, &st) != 0) fuse_reply_err(req, ENOENT);
    else fuse_reply_attr(req, &st, 1.0);
}

// Entry i of the root: ".", "..", metadata.db, then the books and the folder.
static int root_listing_entry(off_t i, char name[kBookNameSize], struct stat* st) {
    memset(st, 0, sizeof *st);
    const off_t books_end = 3 + book_count;
    if (i < 2) {
        snprintf(name, kBookNameSize, "%s", i == 0 ? "." : "..");
        st->st_ino = FUSE_ROOT_ID;
        st->st_mode = S_IFDIR;
    } else if (i == 2) {
        snprintf(name, kBookNameSize, "%s", kFileName);
        st->st_ino = kFileIno;
        st->st_mode = S_IFREG;
    } else if (i < books_end) {
        book_name((int)(i - 3), name);
        st->st_ino = kFirstBookIno + (fuse_ino_t)(i - 3);
        st->st_mode = S_IFREG;
    } else if (book_count > 0 && i == books_end) {
        snprintf(name, kBookNameSize, "%s", kFolderName);
        st->st_ino = kFolderIno;
        st->st_mode = S_IFDIR;
    } else {
        return 0;
    }
    return 1;
}

static void sf_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info* fi) {
    (void)fi;
    if (book_count > 0 && ino == kFolderIno) {
        hold(req);
        return;
    }
    if (ino != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    char* buffer = malloc(size);
    if (!buffer) {
        fuse_reply_err(req, ENOMEM);
        return;
    }
    size_t used = 0;
    char name[kBookNameSize];
    struct stat st;
    for (off_t i = off; i >= 0 && root_listing_entry(i, name, &st); ++i) {
        const size_t need = fuse_add_direntry(req, buffer + used, size - used, name, &st, i + 1);
        if (need > size - used) break;
        used += need;
    }
    fuse_reply_buf(req, buffer, used);
    free(buffer);
}

static void sf_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    if (ino == FUSE_ROOT_ID || ino == kFolderIno) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    if (ino != kFileIno) {  // the books have nothing to read
        fuse_reply_err(req, EACCES);
        return;
    }
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EACCES);
        return;
    }
    // Past the page cache: every read() reaches us, none is served from a copy.
    fi->direct_io = 1;
    pthread_mutex_lock(&lock);
    ++open_count;
    pthread_mutex_unlock(&lock);
    // An open whose caller was interrupted meanwhile gets no release later.
    if (fuse_reply_open(req, fi) != 0) {
        pthread_mutex_lock(&lock);
        --open_count;
        pthread_mutex_unlock(&lock);
    }
}

static void sf_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info* fi) {
    (void)ino;
    (void)size;
    (void)off;
    (void)fi;
    hold(req);
}

static void sf_release(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    (void)ino;
    (void)fi;
    pthread_mutex_lock(&lock);
    --open_count;
    pthread_mutex_unlock(&lock);
    fuse_reply_err(req, 0);
}

static const struct fuse_lowlevel_ops operations = {
    .lookup = sf_lookup,
    .getattr = sf_getattr,
    .readdir = sf_readdir,
    .open = sf_open,
    .read = sf_read,
    .release = sf_release,
};

static void ask_to_stop(void) {
    const char byte = 0;
    // A full pipe already holds a request to stop.
    (void)!write(stop_pipe[1], &byte, 1);
}

static void on_stop_signal(int signal_number) {
    (void)signal_number;
    const int saved = errno;
    ask_to_stop();
    errno = saved;
}

static void answer(const char* line) {
    size_t left = strlen(line);
    while (left > 0) {
        const ssize_t wrote = write(STDOUT_FILENO, line, left);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;  // nobody listening any more
        line += wrote;
        left -= (size_t)wrote;
    }
}

static void* serve_commands(void* unused) {
    (void)unused;
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        if (strcmp(line, "release\n") == 0) {
            release_reads();
            answer("released\n");
        } else if (strcmp(line, "status\n") == 0) {
            char text[64];
            pthread_mutex_lock(&lock);
            snprintf(text, sizeof text, "reads=%d open=%d\n", held_count, open_count);
            pthread_mutex_unlock(&lock);
            answer(text);
        } else {
            answer("unknown command\n");
        }
    }
    // No one is left to release the reads.
    ask_to_stop();
    return NULL;
}

// fuse_session_loop() would miss a signal that comes just before it blocks in
// its read; polling the device beside the stop pipe cannot.
static int serve_requests(struct fuse_session* session) {
    struct fuse_buf buffer;
    memset(&buffer, 0, sizeof buffer);
    struct pollfd watched[2] = {{fuse_session_fd(session), POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    int result = 0;
    while (!fuse_session_exited(session)) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            result = -errno;
            break;
        }
        if (watched[1].revents) break;
        if (!watched[0].revents) continue;
        const int got = fuse_session_receive_buf(session, &buffer);
        if (got == -EINTR || got == -EAGAIN) continue;
        if (got <= 0) {  // 0: unmounted from outside
            result = got;
            break;
        }
        fuse_session_process_buf(session, &buffer);
    }
    free(buffer.mem);
    return result;
}

static int install_stop_signals(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    const int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};
    sigset_t unblocked;
    sigemptyset(&unblocked);
    for (size_t i = 0; i < sizeof stop_signals / sizeof stop_signals[0]; ++i) {
        if (sigaction(stop_signals[i], &action, NULL) != 0) return -1;
        sigaddset(&unblocked, stop_signals[i]);
    }
    // The starter's mask is inherited across exec; a blocked SIGTERM would
    // leave only SIGKILL, and with it a dead mount.
    if (sigprocmask(SIG_UNBLOCK, &unblocked, NULL) != 0) return -1;
    // A test that went away must not kill us before we unmount.
    action.sa_handler = SIG_IGN;
    return sigaction(SIGPIPE, &action, NULL);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MOUNTPOINT\n", argv[0]);
        return 2;
    }
    const char* books = getenv("STALL_FS_BOOKS");
    if (books) {
        char* end = NULL;
        const long count = strtol(books, &end, 10);
        if (*books == '\0' || *end != '\0' || count < 1 || count > kMaxBooks) {
            fprintf(stderr, "stall_fs: STALL_FS_BOOKS=%s: not a count from 1 to %d\n", books, kMaxBooks);
            return 2;
        }
        book_count = (int)count;
    }
    char mount_point[PATH_MAX];
    if (!realpath(argv[1], mount_point)) {
        fprintf(stderr, "stall_fs: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || install_stop_signals() != 0) {
        perror("stall_fs");
        return 1;
    }
    mounted_at = time(NULL);

    char* fuse_argv[] = {argv[0], "-o", "fsname=stall_fs,subtype=stall_fs", NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
    struct fuse_session* session = fuse_session_new(&args, &operations, sizeof operations, NULL);
    fuse_opt_free_args(&args);
    if (!session) return 1;
    if (fuse_session_mount(session, mount_point) != 0) {
        fuse_session_destroy(session);
        return 1;
    }

    // Signals are for the loop thread, which the stop pipe wakes anyway.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_t commands;
    const int started = pthread_create(&commands, NULL, serve_commands, NULL);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    int result = started == 0 ? serve_requests(session) : -started;

    release_reads();
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    if (result < 0) fprintf(stderr, "stall_fs: %s\n", strerror(-result));
    // The command thread may still wait on its input: exit without it.
    return result < 0 ? 1 : 0;
}
