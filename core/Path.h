#pragma once
// Joining folders and file names, making sure folders exist, taking paths
// apart, and the current, temporary and special folders. Paths are POSIX:
// '/' is the only separator. There are no drive letters: the root of any
// absolute path is the user's home folder, and no path is a network (UNC)
// path. Outputs are left alone when a function fails early.
#include <string>

class CTime;

// Shell folder identifiers understood by GetSpecialFolder.
constexpr int CSIDL_PERSONAL = 5;       // the user's documents: $HOME
constexpr int CSIDL_APPDATA = 26;       // application data: $XDG_DATA_HOME
constexpr int CSIDL_LOCAL_APPDATA = 28; // the same on this platform

// Joins a folder and a file name. An empty folder is the current directory;
// the folder gets a trailing '/' and is made absolute; it is created with all
// missing parents when create is set (each new level getting creationTime when
// one is given). The output always receives folder plus file name (the folder
// as given when it does not exist). True when the folder exists.
bool ComposePath(const std::string& folder, const std::string& fileName, std::string* path = nullptr,
                 bool create = false, const CTime* creationTime = nullptr);
// Creates the folder (no trailing '/') and every missing parent. False also
// when the folder already existed.
bool CreateNestedFolder(const std::string& folder, const CTime* creationTime = nullptr);
// Copies every file and sub-folder of source into destination (created when
// missing), overwriting files. True also when the source does not exist.
bool CopyFolderTree(const std::string& source, const std::string& destination);
// Deletes everything inside the folder (created first when missing); keeps
// going after a failure and then answers false. Symbolic links are removed,
// never followed.
bool DeleteFolderContents(const std::string& folder);
// Creates a new empty file named after the prefix's first three characters in
// the folder and answers its path.
// mode as for plat::MakeTempFile.
bool MakeTempFileName(const std::string& folder, const std::string& prefix, std::string& path, unsigned mode = 0600);
// The temporary folder with a trailing '/'.
bool GetTempFolder(std::string& folder);
bool GetCurrentFolder(std::string& folder);
// Empties the output for an unknown identifier.
bool GetSpecialFolder(int csidl, std::string& folder);

// Text after the last '/' (the whole path without one).
bool GetFileName(const std::string& path, std::string& name);
// GetFileName cut at its last dot.
bool GetFileTitle(const std::string& path, std::string& title);
// Text before the last '/'; empty (and true) without one.
bool GetFolderPart(const std::string& path, std::string& folder);
// From the dotCount-th last dot (0 and 1 mean the last) to the end.
bool GetFileExtension(const std::string& path, std::string& extension, int dotCount = 1,
                      bool includeDot = false);
// The path cut at its last dot, wherever that is.
bool RemoveExtension(const std::string& path, std::string& result);
// Replaces ':', '/' and '\' by the replacement.
std::string MakeValidFileName(const std::string& text, char replacement);
// Always false: there are no network paths.
bool IsUNCPath(const std::string& path);
bool GetUNCServer(const std::string& path, std::string& server);
// The root of an absolute path: the user's home folder (with a trailing '/'
// when includeSeparator is set). Creates the path's folder when missing; false
// when that fails or the path is relative.
bool GetPathRoot(const std::string& path, std::string& root, bool includeSeparator);
// True for an absolute path (the counterpart of a drive letter).
bool HasDriveColon(const std::string& path);
bool ContainsTilde(const std::string& path);
bool SetFileCreationTime(const std::string& path, const CTime& time);
