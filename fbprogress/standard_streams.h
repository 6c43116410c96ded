// The standard streams of fbprogress, made safe before anything is opened.
#pragma once

// A descriptor that is closed when the tool starts would be the next open's:
// the framebuffer would become standard output or error, and a message would
// be written into the screen. Opens /dev/null onto descriptors 1 and 2 where
// they are closed; descriptor 0 stays free for the device, which works there
// as anywhere. Returns false when a closed one cannot be filled.
bool open_standard_streams();
