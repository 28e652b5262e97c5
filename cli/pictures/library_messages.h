// FreeImage and its codecs report problems through callbacks, and libtiff on
// stderr by default. tovin catches all of it per thread, so that each message
// lands in the one-line report of the picture it concerns instead of on the
// user's terminal.
#pragma once

#include <string>

namespace tovincli {

// Installs the handlers; once, before any picture is read.
void CatchLibraryMessages();

// Forgets what this thread caught so far: call when a picture starts.
void ClearCaughtMessages();

// What this thread caught since it was last cleared, as "first; second", or
// empty. Repeats and libtiff's notes about tags it does not know are dropped,
// and very long lists cut short.
std::string CaughtMessages();

// reason, followed by what this thread caught in brackets when it caught anything.
std::string WithCaughtMessages(std::string reason);

}  // namespace tovincli
