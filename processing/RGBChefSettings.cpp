/*
 * Keeps the chef's choices in memory and in the registry and builds the path of a product from
 * them. The registry holds the recipe and map option names, three switches and the three source
 * paths; the other members live only in the object, and a read with reset returns them to their
 * defaults. The loaded recipe and map option are neither copied nor stored, so after a copy or a
 * reset they have to be loaded again by name before a product is made.
 */
#include "processing/RGBChefSettings.h"

#include "core/Path.h"
#include "core/Registry.h"
#include "platform/base/Registry.h"

#include <cstdlib>

namespace {
constexpr const char* kSourceImagesKey = "Source images";

// A value name that reads wholly as a decimal number; -1 otherwise.
long NameNumber(const std::string& name)
{
    // Nine digits stay below 1,000,000,000, so strtol cannot overflow even where long has 32 bits.
    if (name.empty() || name.size() > 9)
        return -1;
    for (char c : name)
        if (c < '0' || c > '9')
            return -1;
    return std::strtol(name.c_str(), nullptr, 10);
}
} // namespace

CSettings& CRGBChefDlgSettings::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    // Settings of another class pass on only their base part. Copying an object onto itself stops
    // here too, since the renewal at the end would wipe its loaded recipe and map option.
    if (const auto* o = dynamic_cast<const CRGBChefDlgSettings*>(&other); o && o != this) {
        m_recipeName = o->m_recipeName;
        m_respectTimeOfDay = o->m_respectTimeOfDay;
        for (int i = 0; i < 3; ++i)
            m_sourcePaths[i] = o->m_sourcePaths[i];
        m_autoAssign = o->m_autoAssign;
        m_mapOptionName = o->m_mapOptionName;
        m_buildFileName = o->m_buildFileName;
        m_useDefaultFolder = o->m_useDefaultFolder;
        m_outputPath = o->m_outputPath;
        m_outputFolder = o->m_outputFolder;
        m_displayOverlays = o->m_displayOverlays;
        m_openLastSaved = o->m_openLastSaved;
        m_lightningReadoutSize = o->m_lightningReadoutSize;
        m_recipe.New();
        m_mapOption.Reset();
    }
    return *this;
}

void CRGBChefDlgSettings::SetDefaults()
{
    m_recipeName.clear();
    m_respectTimeOfDay = 1;
    for (auto& p : m_sourcePaths)
        p.clear();
    m_autoAssign = 1;
    m_mapOptionName.clear();
    m_buildFileName = 1;
    m_useDefaultFolder = 1;
    m_outputPath.clear();
    m_outputFolder.clear();
    m_displayOverlays = 1;
    m_openLastSaved = 1;
    m_recipe.New();
    m_mapOption.Reset();
    m_lightningReadoutSize = 0;
}

bool CRGBChefDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // Has to come before the reads, which pass the members' present values along as their last
    // argument.
    if (reset)
        SetDefaults();
    ReadRegistryString(&key, "Recipe", &m_recipeName, m_recipeName);
    ReadRegistryString(&key, "Map option", &m_mapOptionName, m_mapOptionName);
    for (auto [name, value] : {std::pair<const char*, int*>{"Auto assign source images", &m_autoAssign},
                               {"Display overlays", &m_displayOverlays},
                               {"Open last saved", &m_openLastSaved}}) {
        // Any value but 0 becomes 1, so a stored 7 switches the option on like a 1.
        uint32_t v = uint32_t(*value);
        ReadRegistryDword(&key, name, &v, v);
        *value = v != 0;
    }
    HKEY sources = nullptr;
    // When this key cannot be had, the source paths stay as they are and the read still answers
    // true.
    if (plat::RegCreateKey(key, kSourceImagesKey, &sources, nullptr) == 0) {
        std::string name;
        for (uint32_t i = 0; EnumRegistryValue(&sources, i, &name) == 0; ++i) {
            // The number becomes an array index: "2" fills the third path, while "3" and "abc"
            // (-1) are passed over.
            const long n = NameNumber(name);
            if (n < 0 || n > 2)
                continue;
            std::string path;
            if (ReadRegistryString(&sources, name, &path, std::string()) == 0)
                m_sourcePaths[n] = path;
        }
        plat::RegCloseKey(sources);
    }
    CloseKey(key, openKey);
    return true;
}

bool CRGBChefDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = WriteRegistryString(&key, "Recipe", &m_recipeName) == 0;
    // The write stands before "&& ok" so that it runs even after an earlier failure; one failed
    // value makes the answer false but does not keep the others from being written.
    ok = WriteRegistryString(&key, "Map option", &m_mapOptionName) == 0 && ok;
    for (auto [name, value] : {std::pair<const char*, int>{"Auto assign source images", m_autoAssign},
                               {"Display overlays", m_displayOverlays},
                               {"Open last saved", m_openLastSaved}}) {
        const uint32_t v = uint32_t(value);
        ok = WriteRegistryDword(&key, name, &v) == 0 && ok;
    }
    HKEY sources = nullptr;
    if (plat::RegCreateKey(key, kSourceImagesKey, &sources, nullptr) == 0) {
        // Collected first: deleting while enumerating would skip values.
        std::vector<std::string> stale;
        std::string name;
        // Gathers numbers from 3 up, such as "12"; a name that is not a number gives -1 and is
        // left in place.
        for (uint32_t i = 0; EnumRegistryValue(&sources, i, &name) == 0; ++i)
            if (NameNumber(name) >= 3)
                stale.push_back(name);
        for (const auto& s : stale)
            DeleteRegistryValue(&sources, s);
        for (int i = 0; i < 3; ++i)
            ok = WriteRegistryString(&sources, std::to_string(i), &m_sourcePaths[i]) == 0 && ok;
        plat::RegCloseKey(sources);
    } else {
        ok = false;
    }
    CloseKey(key, openKey);
    return ok;
}

std::string CRGBChefDlgSettings::GetOutputPath(const std::string& defaultProductsFolder) const
{
    if (!m_buildFileName)
        return m_outputPath;
    std::string folder = m_useDefaultFolder ? defaultProductsFolder : m_outputFolder;
    // An empty folder gets no slash, which would otherwise turn the name into a path in the root.
    // With "/out", "Dust" and "Europe" the result is "/out/Dust Europe.qim".
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + BuildRGBProductFileName(m_recipeName, m_mapOptionName);
}

std::string BuildRGBProductFileName(const std::string& recipeName, const std::string& mapOptionName)
{
    // Recipe and map option names are names, not paths: no separator or
    // control character may lead the file out of its folder.
    std::string name = MakeValidFileName(
        recipeName + (mapOptionName.empty() ? std::string() : " " + mapOptionName) + ".qim", '_');
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there,
    // count as below 0x20 and be replaced.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '_';
    return name;
}
