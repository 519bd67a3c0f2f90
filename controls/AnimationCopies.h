#pragma once
// Where the animation players of this process keep their working and playback copies: a
// folder of the process's own in the work folder, with a lock file that the process holds for
// as long as the folder exists. Another session of the same user shares the work folder; the
// lock tells its folder (held) from one whose process has ended (free), whatever process later
// takes the same number.
#include <string>

namespace animcopies {

// The folder for this process's copies in the work folder, made on its first use; empty when
// it cannot be made. Each Acquire is matched by a Release; the last Release removes the folder
// with whatever it still holds.
std::string Acquire(const std::string& workFolder);
void Release(const std::string& workFolder);

// Removes every copy of this process and its folders: the process is about to end without
// closing its animations.
void RemoveAll();

// Removes the folders of copies in the work folder whose process no longer runs (the lock
// is free); the folders of running processes, and folders being made, are left. Answers how
// many were removed.
int RemoveAbandoned(const std::string& workFolder);

} // namespace animcopies
