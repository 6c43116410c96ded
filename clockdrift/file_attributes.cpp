#include "file_attributes.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>

namespace {

// The kernel's ACL format: a 4-byte version, then entries of a 2-byte tag,
// a 2-byte permission and a 4-byte id, all little-endian.
constexpr unsigned acl_version = 2;
constexpr size_t acl_header_size = 4;
constexpr size_t acl_entry_size = 8;
constexpr unsigned acl_group_obj = 0x04;
constexpr unsigned acl_mask = 0x10;
constexpr unsigned acl_other = 0x20;

// Security attributes that describe the content or carry privileges, not who
// may reach the file: the new file must not inherit them.
// Held in place, not through pointers, so that the table needs no
// relocation at load.
constexpr char uncopied_attributes[][20] = {"security.ima", "security.evm", "security.capability"};

unsigned read_le(const unsigned char *at, size_t bytes) {
  unsigned value = 0;
  for (size_t i = bytes; i > 0; --i) {
    value = (value << 8) | at[i - 1];
  }
  return value;
}

bool is_copied(const char *name) {
  if (strcmp(name, access_acl_attribute) != 0 && strncmp(name, "security.", 9) != 0) {
    return false;
  }
  return std::ranges::none_of(uncopied_attributes,
                              [name](const char *skipped) { return strcmp(name, skipped) == 0; });
}

// Copies one attribute; false when it could not be read or set.
bool copy_attribute(int from, int to, const char *name) {
  unsigned char value[4096];
  ssize_t length = fgetxattr(from, name, value, sizeof value);
  if (length < 0) {
    return errno == ENODATA;  // gone meanwhile: nothing to keep
  }
  return fsetxattr(to, name, value, static_cast<size_t>(length), 0) == 0;
}

// The new file's bits when the old ACL could not be kept: no wider than that
// ACL, or than nothing at all for group and other when it cannot be read.
bool narrow_to_old_acl(int from, int to, mode_t mode) {
  unsigned char acl[4096];
  ssize_t length = fgetxattr(from, access_acl_attribute, acl, sizeof acl);
  mode_t narrowed = length > 0 ? mode_within_acl(mode, acl, static_cast<size_t>(length))
                               : (mode & ~static_cast<mode_t>(077));
  return fchmod(to, narrowed) == 0;
}

}  // namespace

mode_t mode_within_acl(mode_t mode, const unsigned char *acl, size_t length) {
  mode_t closed = mode & ~static_cast<mode_t>(077);
  if (length < acl_header_size || (length - acl_header_size) % acl_entry_size != 0 ||
      read_le(acl, 4) != acl_version) {
    return closed;
  }
  unsigned group = 7;
  unsigned mask = 7;
  unsigned other = 7;
  bool has_group = false;
  bool has_other = false;
  for (size_t at = acl_header_size; at < length; at += acl_entry_size) {
    unsigned tag = read_le(acl + at, 2);
    unsigned perm = read_le(acl + at + 2, 2) & 7;
    if (tag == acl_group_obj) {
      group = perm;
      has_group = true;
    } else if (tag == acl_mask) {
      mask = perm;
    } else if (tag == acl_other) {
      other = perm;
      has_other = true;
    }
  }
  if (!has_group || !has_other) {
    return closed;
  }
  mode_t group_bits = ((mode >> 3) & 7) & group & mask;
  mode_t other_bits = mode & 7 & other;
  return closed | (group_bits << 3) | other_bits;
}

bool copy_access_attributes(int from, int to, mode_t mode) {
  char names[4096];
  ssize_t listed = flistxattr(from, names, sizeof names);
  if (listed < 0) {
    // A file system without extended attributes holds no ACL to keep.
    return errno == ENOTSUP || narrow_to_old_acl(from, to, mode);
  }
  bool acl_kept = true;
  bool had_acl = false;
  for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
    const char *name = names + at;
    bool is_acl = strcmp(name, access_acl_attribute) == 0;
    had_acl = had_acl || is_acl;
    if (is_copied(name) && !copy_attribute(from, to, name) && is_acl) {
      acl_kept = false;
    }
  }
  if (!had_acl && fremovexattr(to, access_acl_attribute) == 0) {
    // The folder's default ACL gave the new file one the old file did not
    // have: without it the bits are the old file's again.
    return fchmod(to, mode) == 0;
  }
  return acl_kept || narrow_to_old_acl(from, to, mode);
}
