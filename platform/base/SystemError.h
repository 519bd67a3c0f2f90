#pragma once
// The system's error codes and their texts. On this platform an error code is
// the C library's errno value, and the calling thread's last error is its
// errno.
#include <string>

namespace plat {

// The calling thread's last error code (errno).
int GetLastError();
// The C library's own text for the code, in the neutral "C" locale so that it
// reads the same whatever language the user runs in; empty for a code the
// library has no text for.
std::string FormatSystemMessage(int code);

} // namespace plat
