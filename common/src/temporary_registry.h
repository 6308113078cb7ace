// The named temporaries of this process that an interruption must not leave
// behind. Used only where a folder refuses unnamed files (O_TMPFILE): a named
// temporary holds its bytes under a hidden name until commit, and SIGINT,
// SIGTERM or SIGHUP would otherwise end the process with the name still
// there. A handler installed at the first registration removes every listed
// file, then lets the signal do what it did before.
//
// SIGKILL cannot be caught: a named temporary survives it. Only unnamed
// temporaries are safe from it, which is why they come first.
#pragma once

namespace common::temporary_registry {

// Lists `name` inside the folder dirFd (which must stay open until forget)
// and makes sure the handler is in place. Returns the entry to pass to
// forget(), or -1 when the name cannot be listed (too long, or every entry
// in use); the file then only lacks the clean-up on a signal.
int remember(int dirFd, const char* name);

// Takes the entry off the list; the file itself is the caller's to remove.
void forget(int entry);

}  // namespace common::temporary_registry
