// Shared pieces of the fuzz targets: a private sandbox for the process and small file helpers.
// Every target defines LLVMFuzzerTestOneInput and, when it needs one, calls ksFuzzSandbox()
// from LLVMFuzzerInitialize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

/// Points the process at a fresh temporary world: HOME, the XDG folders, KS_CONFIG_DIR,
/// KS_DATA_DIR and XDG_RUNTIME_DIR below one folder, the headless platform, no PATH (so no
/// outside program is ever started) and a fixed clock. Returns that folder. Call once.
std::string ksFuzzSandbox();

/// The sandbox folder (empty before ksFuzzSandbox).
const std::string& ksFuzzRoot();

/// Replaces a file with the bytes (creating its folder).
void ksFuzzWrite(const std::string& path, std::string_view bytes);

/// Removes a file or a folder tree; missing is fine.
void ksFuzzRemove(const std::string& path);

/// The input split at the first NUL byte into (head, rest), for targets that take two inputs
/// (a query and a file, say); rest is empty when there is no NUL.
std::pair<std::string_view, std::string_view> ksFuzzSplit(const uint8_t* data, size_t size);

/// Aborts with a message when an invariant of the code under test does not hold, so the fuzzer
/// reports it like a crash.
void ksFuzzCheck(bool ok, const char* what);
