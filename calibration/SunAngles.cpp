/*
 * Holds the one sun-angle source pointer that the whole program shares, read and replaced
 * atomically.
 */
#include "calibration/SunAngles.h"

#include <atomic>

namespace {
std::atomic<const CSunAngleSource*> g_sunAngles{nullptr};
}

void SetSunAngleSource(const CSunAngleSource* source)
{
    g_sunAngles.store(source);
}

const CSunAngleSource* GetSunAngleSource()
{
    return g_sunAngles.load();
}
