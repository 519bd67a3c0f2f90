#pragma once
// Starting programs and opening folders and links through the desktop.
#include <string>
#include <vector>

namespace plat {

// Starts a program detached from this one; false when it could not start.
bool StartProgram(const std::string& program, const std::vector<std::string>& args = {},
                  const std::string& workingFolder = std::string());
// Opens an existing folder in the desktop's file manager.
bool OpenFolder(const std::string& folder);
// Opens an http, https or mailto link; any other scheme (file, javascript,
// a bare command) is refused.
bool OpenLink(const std::string& url);
bool IsOpenableLink(const std::string& url);

} // namespace plat
