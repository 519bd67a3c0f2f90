#pragma once
// The user lock: a flag and the user's own password. The password is kept in
// plain text only in memory; the registry holds it scrambled.
#include "platform/base/Registry.h"

#include <string>

struct TLockState {
    bool locked = false;
    std::string password;
};

// The value of "State" that stands for unlocked; anything else reads as locked.
inline constexpr unsigned kUnlockedStateValue = 9613;

bool ReadLockState(plat::HKEY root, const std::string& keyPath, TLockState* state);
bool WriteLockState(plat::HKEY root, const std::string& keyPath, const TLockState* state);
