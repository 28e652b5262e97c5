// Memory settings for a process that allocates and frees large pictures over
// and over.
#pragma once

namespace tovincli {

// Keeps freed picture memory in the process for the next picture instead of
// returning it to the system, so that each picture does not pay page faults on
// fresh memory again. Call at start, before any thread.
void KeepPictureMemoryForReuse();

}  // namespace tovincli
