/*
 * Carries the user lock between a TLockState and two values of one registry key, a number for the
 * flag and a scrambled string for the password. Reading ends unlocked when the key cannot be
 * opened, the password is empty or it cannot be unscrambled.
 */
#include "shell/LockState.h"

#include "core/Registry.h"
#include "core/TextFunctions.h"

#include <cstdint>

bool ReadLockState(plat::HKEY root, const std::string& keyPath, TLockState* state)
{
    if (!state)
        return false;
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(root, keyPath, &key, nullptr, true) != plat::ERROR_SUCCESS) {
        state->locked = false;
        state->password.clear();
        return false;
    }
    // Preset and default are both the unlocked number, so an absent State reads as unlocked.
    uint32_t value = kUnlockedStateValue;
    ReadRegistryDword(&key, "State", &value, kUnlockedStateValue);
    state->locked = value != kUnlockedStateValue;
    ReadRegistryString(&key, "State name", &state->password, std::string());
    if (state->password.empty())
        state->locked = false;
    // A damaged stored password must not lock the user out for good; what it
    // held is kept (a new lock replaces it).
    if (!UnscrambleText(state->password))
        state->locked = false;
    plat::RegCloseKey(key);
    return true;
}

bool WriteLockState(plat::HKEY root, const std::string& keyPath, const TLockState* state)
{
    if (!state)
        return false;
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(root, keyPath, &key, nullptr, true) != plat::ERROR_SUCCESS)
        return false;
    const uint32_t value = state->locked ? 1u : kUnlockedStateValue;
    const std::string scrambled = ScrambleText(state->password);
    // The flag is written first, and if that fails the password value is left as it was.
    const bool ok = WriteRegistryDword(&key, "State", &value) == plat::ERROR_SUCCESS &&
                    WriteRegistryString(&key, "State name", &scrambled) == plat::ERROR_SUCCESS;
    plat::RegCloseKey(key);
    return ok;
}
