// SPDX-License-Identifier: MIT
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "local.h"

enum { NAME_MOST = 255 };

// The copy under way: the file it is to replace, and the new file beside
// it ("" when the target is written as it stands).
static char target[PATH_MAX];
static char beside[PATH_MAX];
static int target_existed;
static int in_place_allowed;
static int only_in_place; // the last open found the target can only be written as it stands

// The new file's name in the target's folder: hidden, with the target's
// name in it, so that one left by a killed run says what it was.
static int name_beside(void)
{
    const char *slash = strrchr(target, '/');
    int folder = slash != nullptr ? static_cast<int>(slash - target) + 1 : 0;
    const char *name = target + folder;
    const char *tail = ".cardline-XXXXXX";
    int length = strlen(name) + strlen(tail) + 1 <= NAME_MOST
                     ? snprintf(beside, sizeof beside, "%.*s.%s%s", folder, target, name, tail)
                     : snprintf(beside, sizeof beside, "%.*s%s", folder, target, tail);
    return length > 0 && static_cast<size_t>(length) < sizeof beside;
}

// The mode a file made by fopen would get.
static mode_t new_file_mode(void)
{
    mode_t mask = umask(0);
    (void)umask(mask);
    return 0666 & ~mask;
}

// The new file, made like the target (or like a new file when there is
// none); -1 when it cannot be, with nothing left behind.
static int make_beside(const struct stat *existing)
{
    if (!name_beside())
        return -1;
    int fd = mkostemp(beside, O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat made;
    int like = fstat(fd, &made) == 0;
    // The owner first: a change of owner clears the set-id bits.
    if (like && existing != nullptr &&
        (made.st_uid != existing->st_uid || made.st_gid != existing->st_gid))
        like = fchown(fd, existing->st_uid, existing->st_gid) == 0;
    mode_t mode = existing != nullptr ? existing->st_mode & 07777 : new_file_mode();
    if (like)
        like = fchmod(fd, mode) == 0;
    if (!like) {
        (void)close(fd);
        (void)unlink(beside);
        return -1;
    }
    return fd;
}

// The target as it stands, as a pull has always written it, where that is
// allowed.
static FILE *in_place(const char *path)
{
    beside[0] = '\0';
    if (in_place_allowed)
        return open_local_file(path, "wb");
    only_in_place = 1;
    return nullptr;
}

int local_copy_only_in_place(void) { return only_in_place; }

FILE *open_local_copy(const char *path, int in_place_ok)
{
    beside[0] = '\0';
    in_place_allowed = in_place_ok;
    only_in_place = 0;
    if (strcmp(path, "-") == 0)
        return in_place(path); // standard output, as it stands
    struct stat st;
    const struct stat *existing = &st;
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT)
            return in_place(path); // fails as it always has, with its reason
        existing = nullptr;
    }
    const char *real = path;
    char resolved[PATH_MAX];
    if (existing != nullptr && S_ISLNK(st.st_mode)) {
        // The file the link names is replaced, the link left as it is; a
        // link to nothing makes its file where it points, as ever.
        if (realpath(path, resolved) == nullptr || stat(resolved, &st) != 0)
            return in_place(path);
        real = resolved;
    }
    if (existing != nullptr && !S_ISREG(st.st_mode))
        return in_place(path);
    // A file the user may not write stays refused, as its open refused it.
    if (existing != nullptr && faccessat(AT_FDCWD, real, W_OK, AT_EACCESS) != 0)
        return nullptr;
    if (snprintf(target, sizeof target, "%s", real) >= static_cast<int>(sizeof target))
        return in_place(path);
    target_existed = existing != nullptr;
    int fd = make_beside(existing);
    if (fd < 0)
        return in_place(path); // a folder that takes no new file, an owner not ours
    FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
        int saved = errno;
        (void)close(fd);
        (void)unlink(beside);
        beside[0] = '\0';
        errno = saved;
    }
    return file;
}

// The new file's bytes on the disk before its name takes the target's:
// otherwise a power loss after the rename can leave the target empty on a
// file system that orders neither (XFS, ext4 without its rename heuristic).
static int synced(FILE *file)
{
    if (fflush(file) != 0)
        return 0;
    return fsync(fileno(file)) == 0;
}

// The rename itself on the disk.  Best effort: a folder that cannot be
// synced (a file system without it) leaves the copy in place and exact,
// only less sure to outlast a power loss.
static void sync_folder_of(const char *path)
{
    const char *slash = strrchr(path, '/');
    char folder[PATH_MAX];
    if (slash == nullptr)
        snprintf(folder, sizeof folder, ".");
    else if (slash == path)
        snprintf(folder, sizeof folder, "/");
    else
        snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash - path), path);
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)fsync(fd);
    (void)close(fd);
}

int keep_local_copy(FILE *file)
{
    int saved = 0;
    const int written = beside[0] == '\0' || synced(file);
    if (!written)
        saved = errno;
    if (fclose(file) != 0 || !written) {
        if (written)
            saved = errno;
        if (beside[0] != '\0')
            (void)unlink(beside);
        errno = saved;
        return 0;
    }
    if (beside[0] == '\0')
        return 1;
    if (rename(beside, target) == 0) {
        sync_folder_of(target);
        return 1;
    }
    saved = errno;
    (void)unlink(beside);
    errno = saved;
    return 0;
}

void drop_local_copy(FILE *file)
{
    (void)fclose(file);
    if (beside[0] != '\0')
        (void)unlink(beside);
}

int local_copy_kind(void)
{
    if (beside[0] == '\0')
        return LOCAL_COPY_IN_PLACE;
    return target_existed ? LOCAL_COPY_REPLACES : LOCAL_COPY_NEW;
}

int local_name_is_device(const char *) { return 0; }

int local_typed_name_is_device(const char *) { return 0; }

// A rename replaces a file whoever has it open.
int local_target_held(const char *) { return 0; }

int local_path_inside(const char *folder, const char *name, char *inside, size_t size)
{
    size_t length = strlen(folder);
    int separated = length > 0 && folder[length - 1] == '/';
    int written = snprintf(inside, size, "%s%s%s", folder, separated ? "" : "/", name);
    return written > 0 && static_cast<size_t>(written) < size;
}
