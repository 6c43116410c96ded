// Replacing a small file whole, so that a reader finds the old content or the
// new one and never a part of either, on a path that other users may be able
// to influence.
#pragma once

#include <stddef.h>

// Writes `length` bytes of `text` as the whole content of the file at `path`.
//
// A regular file is replaced atomically: a new file in the same folder
// (created only where nothing is, locked until renamed), flushed to storage,
// renamed over the old one, the folder flushed. The new file carries the old
// one's owner, permission bits, access ACL and security labels. Only a file
// this user could open for writing is replaced, as a shell redirection would
// be refused otherwise; a symbolic link is followed only as far as the kernel
// lets this user follow it (without /proc, by hand, checked to reach the same
// file); a name that another file takes in the meantime starts the save again
// on that file.
//
// Rewritten in place are only: character devices and FIFOs (a FIFO only while
// it has a reader, never waited for), and a regular file that no new file can
// replace (a folder that takes no new file, a file bind-mounted over its name)
// when it is this user's own file with no other name. Nothing else is
// written: no other kind of file, no file reached through another name.
//
// 0 when the content was written, else -1 with errno telling why (EAGAIN: the
// name kept changing under the save). Prints nothing.
int replace_file(const char *path, const char *text, size_t length);

// Reads `fd` from where it is up to its end or `size - 1` bytes (a read
// interrupted by a signal is retried) into `text`, ended with a NUL, and the
// bytes read into `length`; false when a read failed (errno set), with what
// came before it kept. The reading side of the same small files.
bool read_up_to(int fd, char *text, size_t size, size_t *length);
