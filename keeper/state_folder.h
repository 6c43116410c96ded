// The state folder is root's alone: the keeper runs as root on the files in
// it. A missing folder is made (mode 0700); a folder that is a link, is not
// this user's own or may be written by other users is refused, and so is a
// state path (STATE, STATE.keeper, STATE.lifecycle) that is a link or not a
// plain file. Each refusal is reported.
#pragma once

// True when the folder of `state_path` may be used.
bool prepare_state_folder(const char *state_path);
