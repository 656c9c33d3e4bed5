// One launcher per user: the running GUI holds an exclusive lock on its pid file in the
// runtime folder (`$XDG_RUNTIME_DIR/kestrun/`) and reads requests ("show", "hide", "toggle")
// from a datagram socket beside it. A second start shows the running one and ends.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

/// The runtime folder: `$XDG_RUNTIME_DIR/kestrun` when that variable holds an absolute path,
/// else `/tmp/kestrun-<uid>`. Created owner-only; nullopt when it cannot be made or is not a
/// folder of this user's (a link, another owner, open to others).
std::optional<std::string> ksInstanceDir();

/// Claims the launcher for this process: locks `kestrun.pid` (kept locked, and open across a
/// renewal of the image) and writes the pid into it. Returns nullopt when this process is the
/// launcher (also after a renewal, and when the pid file was stale), or the pid of the
/// launcher that runs.
std::optional<pid_t> ksClaimInstance();

/// The pid of the running launcher, when one runs.
std::optional<pid_t> ksRunningInstance();

/// Listens for requests on the runtime folder's `control` socket; each one is handed to `fn`
/// on the main thread. False when the socket cannot be made.
bool ksListenForRequests(std::function<void(const std::string&)> fn);

/// `--toggle`, `--show`, `--hide`: asks the running launcher (SIGUSR1 for a toggle, the
/// control socket for the others, retried while it renews itself). Exit status 0 when it was
/// asked, 1 (with a message on stderr) when none runs.
int ksInstanceCommand(const std::string& arg);

/// Whether this process should tell about the refused toggle combo (or give another notice
/// named by `combo`): true the first time for a process and combo (remembered in the runtime
/// folder, so renewals of the image keep quiet).
bool ksToggleNoticeDue(const std::string& combo);
