/*
 * Passes each call on to the platform's own-folder functions with one shared name prefix.
 */
#include "controls/AnimationCopies.h"

#include "platform/base/OwnFolders.h"

#include <string>

namespace animcopies {
namespace {

// Acquire, Release and both removals must agree on this prefix, or the folders made here would not
// be found again.
constexpr const char* kFolderPrefix = "BACcopies-";

} // namespace

std::string Acquire(const std::string& workFolder)
{
    return plat::AcquireOwnFolder(workFolder, kFolderPrefix);
}

void Release(const std::string& workFolder)
{
    plat::ReleaseOwnFolder(workFolder, kFolderPrefix);
}

void RemoveAll()
{
    plat::RemoveOwnFolders(kFolderPrefix);
}

int RemoveAbandoned(const std::string& workFolder)
{
    return plat::RemoveAbandonedOwnFolders(workFolder, kFolderPrefix);
}

} // namespace animcopies
