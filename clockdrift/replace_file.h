// Replacing a small file whole, so that a reader finds the old content or the
// new one and never a part of either, on a path that other users may be able
// to influence.
#pragma once

#include <stddef.h>

// Writes `length` bytes of `text` as the whole content of the file at `path`.
// The file is replaced atomically: a new file in the same folder, flushed to
// storage, renamed over the old one, with the old one's owner and permission
// bits; a symbolic link is followed only as far as the kernel lets this user
// follow it. Where that cannot be done (a character device or a FIFO, a folder
// that takes no new file) the file is rewritten in place. 0 when the content
// was written, else -1. Prints nothing.
int replace_file(const char *path, const char *text, size_t length);
