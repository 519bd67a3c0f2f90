/*
 * Holds RGB recipes, reads and writes them in a versioned format and finds their files by name.
 * LoadByName and SaveByName get a path from CRecipeStore and pass it to LoadFromFile and
 * SaveToFile, which run Serialize on an archive. Serialize works in both directions, as the
 * archive tells it, and leaves each plane to handle its own part. New and reading bring the recipe
 * to exactly three planes.
 */
#include "processing/RGBRecipe.h"

#include "core/Path.h"
#include "documents/ArchiveFile.h"
#include "platform/base/Archive.h"
#include "platform/base/ComboList.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"

#include <exception>

void CRGBRecipePlane::CopyFrom(const CRGBRecipePlane& other)
{
    Description = other.Description;
    Formula = other.Formula;
}

void CRGBRecipePlane::Reset()
{
    Description.clear();
    Formula.Reset();
    // A reset plane, and so each plane of a new recipe, starts with the default formula.
    Formula.SetText(kDefaultFormula);
}

void CRGBRecipePlane::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        ar << int32_t(1) << Description;
        Formula.Serialize(ar);
        return;
    }
    // Nothing here depends on the version, but it has to be taken out first, in the order it was
    // written.
    int32_t version = 0;
    ar >> version >> Description;
    Formula.Serialize(ar);
}

TRGBRecipe& TRGBRecipe::operator=(const TRGBRecipe& other)
{
    if (this == &other)
        return *this;
    try {
        // The copy gets three planes whatever the source has: with two, the third is reset to the
        // default; a fourth is not copied.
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
    // A recipe for day and for night also suits a mix of them, so flags 1, 1, 0 arrive as 1, 1, 1.
    // Reading applies the same rule.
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
        // The 4 is the format version tested when reading. A further field needs a higher number,
        // a place after the existing ones and its own version test below; otherwise files already
        // saved would be read out of step.
        ar << int32_t(4) << int32_t(Planes.size());
        for (auto& plane : Planes)
            plane.Serialize(ar);
        ar << InterpretationGuideURL << ApplicableToDaytime << ApplicableToNighttime << ApplicableToPartial;
        return;
    }
    // Defaults go in first because older data lacks the later fields: a version 1 recipe keeps an
    // empty guide address and all three flags at 1.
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
    // Has to follow the reads, as it corrects a stored 0 as well.
    if (ApplicableToDaytime && ApplicableToNighttime)
        ApplicableToPartial = 1;
}

bool TRGBRecipe::LoadFromFile(const std::string& path)
{
    // Reading goes straight into this object, so an exception midway leaves it with part of the
    // file's content.
    return LoadArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
}

bool TRGBRecipe::SaveToFile(const std::string& path)
{
    return plat::SaveArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
}

bool TRGBRecipe::LoadByName(const std::string& name, const std::string& baseFolder, std::string* path)
{
    try {
        // The folder is asked for with create set, even for loading. The caller's path is filled
        // before the file is tried, so it can name the file that failed; it is empty when there is
        // no folder.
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
    // The folder comes without a closing slash, hence the "/": "Dust" becomes "Dust.rgb" inside
    // it.
    return folder + "/" + name + (addExtension ? ".rgb" : "");
}

bool FillComboBox(plat::IComboList* combo, const std::string& baseFolder, bool keepSelection, bool create,
                  bool addNew)
{
    if (!combo)
        return false;
    // The name "*" turns the path into a search pattern for all files ending in ".rgb".
    const std::string pattern = GetRecipePath("*", baseFolder, true, create);
    plat::FillWithFileTitles(*combo, pattern, keepSelection, addNew ? "(new)" : "");
    return true;
}

std::vector<std::string> ListNames(const std::string& baseFolder, bool create, bool addNew)
{
    // A plain text list takes the place of the combo box, so both listings come from the same
    // code. It starts out new, with no selection to keep.
    plat::TextList list;
    FillComboBox(&list, baseFolder, false, create, addNew);
    return list.Texts();
}

int InsertSorted(plat::IComboList* combo, const std::string& text, int start)
{
    return plat::InsertStringSorted(combo, text, start);
}

std::string GetInstalledRecipesFolder(const std::string& folder)
{
    return GetFactoryPresetFolder(folder, "RGB recipes");
}

} // namespace CRecipeStore

void InstallRGBRecipes()
{
    // The maker returns an empty recipe as its base type, which lets code that knows only
    // CRecipeRecord create one.
    SetRecipeRecordMaker([]() -> std::unique_ptr<CRecipeRecord> { return std::make_unique<TRGBRecipe>(); });
}
