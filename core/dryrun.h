// The dry-run log: with KS_DRYRUN set, actions that would change the system are described
// instead of performed.
#pragma once

#include <string>

/// True when KS_DRYRUN is set. Then "<cid>\t<text>" is written to stderr after
/// "kestrun: dry run: " and appended, with a line feed, to `dryrun.log` in the data folder
/// (a failure to write it is ignored). Without KS_DRYRUN it does nothing and returns false.
bool dryRun(const std::string& cid, const std::string& text);

/// Writes the dry-run line as dryRun does, whatever the switches say (callers that decide
/// for themselves when an action is a dry run).
void ksLogDryRun(const std::string& cid, const std::string& text);

/// Appends "<cid>\t<text>" and a line feed to `dryrun.log` only (nothing on stderr).
void ksAppendDryRunLog(const std::string& cid, const std::string& text);
