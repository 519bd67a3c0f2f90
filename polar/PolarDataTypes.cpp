/*
 * Looks up reception data types by code and keeps an order of preference among them in the
 * registry. The lookups share one table through Find and give a neutral value for a code outside
 * it. CDataTypePriorities maps codes to orders; ReadRegistry renumbers the types already in that
 * map, and WriteRegistry replaces the stored orders with the map's. Types must therefore be in the
 * map before reading, or their stored orders are ignored.
 */
#include "polar/PolarDataTypes.h"

#include "core/Registry.h"
#include "platform/base/Format.h"

#include <algorithm>
#include <vector>

namespace {

struct TPolarDataType {
    const char* name;
    double lower, upper; // MHz
};

// The position is the code: HRPT is 0 and JPSS-2 is 12. New types must go at the end, since codes
// also name the values stored in the registry.
constexpr TPolarDataType kDataTypes[] = {
    {"HRPT", 1690, 1710},   {"CHRPT", 1690, 1710},  {"SeaWiFS", 1690, 1710},     {"AHRPT", 1690, 1710},
    {"LRD", 0, 0},          {"DMSP", 2207, 2267.5}, {"FY-3 L-band", 1690, 1710}, {"Terra", 7750, 8400},
    {"Aqua", 7750, 8400},   {"NPP", 7750, 8400},    {"JPSS-1", 7750, 8400},      {"FY-3 X-band", 7750, 8400},
    {"JPSS-2", 7750, 8400},
};

const TPolarDataType* Find(int code)
{
    constexpr int count = static_cast<int>(std::size(kDataTypes));
    return code >= 0 && code < count ? &kDataTypes[code] : nullptr;
}

constexpr const char* kDataTypesKey = "Data types";

} // namespace

std::string GetPolarDataTypeName(int code)
{
    const TPolarDataType* type = Find(code);
    return type ? type->name : "(unknown)";
}

double GetPolarDataTypeLowerFrequency(int code)
{
    const TPolarDataType* type = Find(code);
    return type ? type->lower : 0.0;
}

double GetPolarDataTypeUpperFrequency(int code)
{
    const TPolarDataType* type = Find(code);
    return type ? type->upper : 0.0;
}

bool IsHRPTDataType(int code)
{
    return code == 0;
}

// Turns the ranking off but keeps the orders in m_priorities.
void CDataTypePriorities::Reset(bool includeBases)
{
    if (includeBases)
        CSettings::Reset(true);
    m_enabled = false;
}

CSettings& CDataTypePriorities::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    // Another kind of settings has no orders to give, so only the base part is copied.
    if (const auto* o = dynamic_cast<const CDataTypePriorities*>(&other); o && o != this) {
        m_enabled = o->m_enabled;
        m_priorities = o->m_priorities;
    }
    return *this;
}

bool CDataTypePriorities::RanksBefore(int first, int second) const
{
    const auto a = m_priorities.find(first);
    const auto b = m_priorities.find(second);
    // If either type has no order the answer is true, both ways round, so this cannot serve as a
    // sort predicate. Equal orders give false.
    return a == m_priorities.end() || b == m_priorities.end() || a->second < b->second;
}

bool CDataTypePriorities::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        m_enabled = false;
    if (!CSettings::ReadRegistry(root, keyPath, reset, key)) {
        CloseKey(key, openKey);
        return false;
    }
    uint32_t enabled = 0;
    ReadRegistryDword(&key, "Enabled", &enabled, 0);
    m_enabled = enabled != 0;

    HKEY types = nullptr;
    if (OpenRegistryKey(key, kDataTypesKey, &types, nullptr, false) == 0) {
        struct TEntry {
            int type;
            int order;
        };
        std::vector<TEntry> stored, unstored;
        for (const auto& [type, order] : m_priorities) {
            const std::string name = plat::Format("%d", type);
            uint32_t value = 0;
            if (RegistryValueExists(&types, name) && ReadRegistryDword(&types, name, &value, 0) == 0)
                stored.push_back({type, std::max(0, static_cast<int>(value))});
            else
                unstored.push_back({type, order});
        }
        plat::RegCloseKey(types);
        // Stored types first by their stored order, then the rest by their
        // current one; ties keep the map's order. Sorting rather than counting
        // through every order keeps a huge stored order from costing anything.
        if (!stored.empty()) {
            const auto byOrder = [](const TEntry& a, const TEntry& b) { return a.order < b.order; };
            std::stable_sort(stored.begin(), stored.end(), byOrder);
            std::stable_sort(unstored.begin(), unstored.end(), byOrder);
            // With orders 0, 1 and 2 for types 0, 1 and 2 and only type 2 stored, type 2 becomes
            // 0, type 0 becomes 1 and type 1 becomes 2.
            int next = 0;
            for (const auto* list : {&stored, &unstored})
                for (const TEntry& entry : *list)
                    m_priorities[entry.type] = next++;
        }
    }
    CloseKey(key, openKey);
    return true;
}

bool CDataTypePriorities::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    // The old orders are deleted before the new ones are written.
    return WriteInTransaction(root, keyPath, openKey, [&](HKEY* key) {
        const uint32_t enabled = m_enabled ? 1 : 0;
        HKEY types = nullptr;
        if (!CSettings::WriteRegistry(root, keyPath, *key) ||
            WriteRegistryDword(key, "Enabled", &enabled) != 0 ||
            OpenRegistryKey(*key, kDataTypesKey, &types, nullptr, true) != 0)
            return false;
        bool ok = true;
        std::string name;
        // Deleting a value moves the later ones down, so the index advances only past the unnamed
        // value, which is kept. After a failed deletion the loop must end, or it would meet the
        // same value again and again.
        for (uint32_t index = 0; EnumRegistryValue(&types, index, &name) == 0;) {
            if (name.empty()) {
                ++index;
                continue;
            }
            if (DeleteRegistryValue(&types, name) != 0) {
                ok = false;
                break;
            }
        }
        // A failed write is remembered but does not stop the others; the result goes to
        // WriteInTransaction.
        for (const auto& [type, order] : m_priorities) {
            const uint32_t value = static_cast<uint32_t>(order);
            if (WriteRegistryDword(&types, plat::Format("%d", type), &value) != 0)
                ok = false;
        }
        plat::RegCloseKey(types);
        return ok;
    });
}
