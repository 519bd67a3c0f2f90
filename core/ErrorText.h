#pragma once
// The system's message text of an error code, for failure texts shown to the
// user: "Could not create temporary file in ... - No space left on device".
#include <string>

// The text of the code with trailing line breaks removed; empty for 0 and for
// a code the system has no text for.
std::string GetErrorText(int code);
// GetErrorText of the calling thread's last error code; read it before
// anything else can change that code.
std::string GetLastErrorText();
