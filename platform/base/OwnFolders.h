#pragma once
// Folders of this process's own in a work folder that other sessions of the same user share
// (two displays, a copy killed earlier): each holds a lock file that the process holds for as
// long as the folder exists. The lock tells a folder of a running process (held) from one whose
// process has ended (free), whatever process later takes the same number; only the folders'
// prefix and their lock file mark them, so a folder the user chose keeps everything else.
#include <string>

namespace plat {

// This process's folder of the kind (its name's prefix) in the work folder, made on its first
// use; empty when it cannot be made. Each Acquire is matched by a Release; the last Release
// removes the folder with whatever it still holds.
std::string AcquireOwnFolder(const std::string& workFolder, const std::string& prefix);
void ReleaseOwnFolder(const std::string& workFolder, const std::string& prefix);

// Removes this process's folders of every kind, or of one, with what they hold: the process is
// about to end without closing what uses them.
void RemoveOwnFolders(const std::string& prefix = std::string());

// Removes the folders of the kind in the work folder whose process no longer runs (the lock is
// free); the folders of running processes, and folders being made, are left. Answers how many
// were removed.
int RemoveAbandonedOwnFolders(const std::string& workFolder, const std::string& prefix);

// The program's temporary folders: a temporary file made in one of them (MakeTempFile) goes to
// a folder of this process's own there, held until the process ends, so that an end by a
// signal removes it whole and a later start removes it once the process is gone. Noted by
// identity, not by name: "/tmp/x/" and a link to it are one folder.
void NoteTemporaryFolder(const std::string& folder);
// Where this process makes its temporary files that belong in the folder: its own folder there
// when the folder is one of the program's temporary folders, else the folder itself.
std::string TemporaryFilesFolder(const std::string& folder);
// Removes this process's own folders in the program's temporary folders and what they hold: for
// a program that ends, when nothing of it uses them any more.
void RemoveTemporaryFiles();
// Removes, from the folder, the folders of temporary files whose process no longer runs.
int RemoveAbandonedTemporaryFiles(const std::string& folder);

} // namespace plat
