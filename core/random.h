// Randomness from the kernel (getrandom), for UUIDs and passwords.
#pragma once

#include <cstddef>
#include <string>

/// Fills the buffer with random bytes. Stops the process when the kernel's source fails:
/// predictable passwords or ids would be worse than stopping.
void ksRandomBytes(void* buf, size_t len);

/// A fresh random (version 4) UUID in upper case, "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX".
std::string ksUUID();
