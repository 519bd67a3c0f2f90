#include "processing/RGBRecipe.h"

#include "core/Path.h"
#include "documents/ArchiveFile.h"
#include "platform/base/Archive.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"

#include <cctype>
#include <dirent.h>
#include <sys/stat.h>

namespace {

int CompareNoCase(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

void CRGBRecipePlane::CopyFrom(const CRGBRecipePlane& other)
{
    Description = other.Description;
    Formula = other.Formula;
}

void CRGBRecipePlane::Reset()
{
    Description.clear();
    Formula.Reset();
    Formula.SetText(kDefaultFormula);
}

void CRGBRecipePlane::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        ar << int32_t(1) << Description;
        Formula.Serialize(ar);
        return;
    }
    int32_t version = 0;
    ar >> version >> Description;
    Formula.Serialize(ar);
}

TRGBRecipe& TRGBRecipe::operator=(const TRGBRecipe& other)
{
    if (this == &other)
        return *this;
    try {
        Planes.resize(3);
        for (size_t i = 0; i < 3; ++i) {
            if (i < other.Planes.size())
                Planes[i].CopyFrom(other.Planes[i]);
            else
                Planes[i].Reset();
        }
    } catch (const std::bad_alloc&) {
    }
    InterpretationGuideURL = other.InterpretationGuideURL;
    ApplicableToDaytime = other.ApplicableToDaytime;
    ApplicableToNighttime = other.ApplicableToNighttime;
    ApplicableToPartial = ApplicableToDaytime && ApplicableToNighttime ? 1 : other.ApplicableToPartial;
    return *this;
}

bool TRGBRecipe::New()
{
    Planes.resize(3);
    for (auto& plane : Planes)
        plane.Reset();
    InterpretationGuideURL.clear();
    ApplicableToDaytime = ApplicableToNighttime = ApplicableToPartial = 1;
    return true;
}

std::unique_ptr<CRecipeRecord> TRGBRecipe::Clone() const
{
    return std::make_unique<TRGBRecipe>(*this);
}

void TRGBRecipe::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        ar << int32_t(4) << int32_t(Planes.size());
        for (auto& plane : Planes)
            plane.Serialize(ar);
        ar << InterpretationGuideURL << ApplicableToDaytime << ApplicableToNighttime << ApplicableToPartial;
        return;
    }
    New();
    int32_t version = 0, count = 0;
    ar >> version >> count;
    // Planes beyond the third are read and dropped one by one, so a damaged
    // count ends at the end of the data rather than in an allocation.
    for (int32_t i = 0; i < count; ++i) {
        if (i < 3) {
            Planes[size_t(i)].Serialize(ar);
        } else {
            CRGBRecipePlane dropped;
            dropped.Serialize(ar);
        }
    }
    if (version >= 2)
        ar >> InterpretationGuideURL;
    if (version >= 3)
        ar >> ApplicableToDaytime >> ApplicableToNighttime;
    if (version >= 4)
        ar >> ApplicableToPartial;
    if (ApplicableToDaytime && ApplicableToNighttime)
        ApplicableToPartial = 1;
}

bool TRGBRecipe::LoadFromFile(const std::string& path)
{
    return LoadArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
}

bool TRGBRecipe::SaveToFile(const std::string& path)
{
    return plat::SaveArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
}

bool TRGBRecipe::LoadByName(const std::string& name, const std::string& baseFolder, std::string* path)
{
    try {
        const std::string p = CRecipeStore::GetRecipePath(name, baseFolder, true, true);
        if (path)
            *path = p;
        return !p.empty() && LoadFromFile(p);
    } catch (const std::exception&) {
        return false;
    }
}

bool TRGBRecipe::SaveByName(const std::string& name, const std::string& baseFolder, std::string* path)
{
    try {
        const std::string p = CRecipeStore::GetRecipePath(name, baseFolder, true, true);
        if (path)
            *path = p;
        return !p.empty() && SaveToFile(p);
    } catch (const std::exception&) {
        return false;
    }
}

namespace CRecipeStore {

std::string GetRecipesFolder(const std::string& baseFolder, bool create, bool* exists)
{
    return GetUserPresetFolder(baseFolder, "RGB recipes", create, exists);
}

std::string GetRecipePath(const std::string& name, const std::string& baseFolder, bool addExtension,
                          bool create)
{
    const std::string folder = GetRecipesFolder(baseFolder, create);
    if (folder.empty())
        return std::string();
    return folder + "/" + name + (addExtension ? ".rgb" : "");
}

std::vector<std::string> ListNames(const std::string& baseFolder, bool create, bool addNew)
{
    std::vector<std::string> names;
    const std::string folder = GetRecipesFolder(baseFolder, create);
    if (!folder.empty()) {
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.size() <= 4 || CompareNoCase(name.substr(name.size() - 4), ".rgb") != 0)
                    continue;
                struct stat st {};
                if (stat((folder + "/" + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
                    continue;
                InsertSorted(names, name.substr(0, name.size() - 4), 0);
            }
            closedir(dir);
        }
    }
    if (addNew)
        names.insert(names.begin(), "(new)");
    return names;
}

size_t InsertSorted(std::vector<std::string>& list, const std::string& text, size_t start)
{
    size_t i = std::min(start, list.size());
    for (; i < list.size(); ++i)
        if (CompareNoCase(list[i], text) > 0)
            break;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), text);
    return i;
}

std::string GetInstalledRecipesFolder(const std::string& folder)
{
    return GetFactoryPresetFolder(folder, "RGB recipes");
}

} // namespace CRecipeStore

void InstallRGBRecipes()
{
    SetRecipeRecordMaker([]() -> std::unique_ptr<CRecipeRecord> { return std::make_unique<TRGBRecipe>(); });
}
