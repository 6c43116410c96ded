// What a replaced file carries besides its owner and permission bits: its
// access ACL and its security labels, copied onto the file that replaces it,
// so that the new file is never more open than the old one.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// The extended attribute that holds a file's access ACL.
constexpr const char *access_acl_attribute = "system.posix_acl_access";

// Copies the access ACL and the security.* attributes of the file open as
// `from` onto the file open as `to` (whose permission bits are already
// `mode`, the old file's). What cannot be copied is not widened: when the ACL
// cannot be kept, or the old file's attributes cannot be listed, the new
// file's group and other bits are narrowed to what the old file granted its
// group and everyone (the ACL's group entry and mask). False only when the new
// file's bits could not be narrowed.
bool copy_access_attributes(int from, int to, mode_t mode);

// The permission bits that grant no more than `acl` (an access ACL in the
// kernel's format, `length` bytes) and `mode`: the owning group's entry
// masked, other as given. `mode` unchanged when the ACL cannot be parsed as
// one the kernel would hold; then group and other bits are cleared.
mode_t mode_within_acl(mode_t mode, const unsigned char *acl, size_t length);
