// A sandbox for `kestrun --eval` whose curl is a stand-in, so no run reaches the network.
#pragma once

#include <sys/stat.h>

#include <string>

#include "harness/sandbox.h"

/// Puts a `curl` on the sandbox's PATH that runs `body` (a shell script body; it gets curl's
/// arguments) and keeps only the system folders after it.
inline void fakeCurl(Sandbox& sb, const std::string& body = "exit 6\n") {
  sb.write("bin/curl", "#!/bin/sh\n" + body);
  chmod(sb.path("bin/curl").c_str(), 0755);
  sb.env["PATH"] = sb.path("bin") + ":/usr/bin:/bin";
}
