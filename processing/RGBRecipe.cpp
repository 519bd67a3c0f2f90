#include "processing/RGBRecipe.h"

#include "documents/ArchiveFile.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Archive.h"

namespace {
constexpr const char* kDefaultFormula = "result=enhance(pixel(grey),0,255,1)";
}

void CRGBRecipePlane::CopyFrom(const CRGBRecipePlane& other)
{
    Description = other.Description;
    FormulaText = other.FormulaText;
    FormulaName = other.FormulaName;
}

void CRGBRecipePlane::Reset()
{
    Description.clear();
    FormulaText = kDefaultFormula;
    FormulaName.clear();
}

void CRGBRecipePlane::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        ar << int32_t(1) << Description << int32_t(1) << FormulaText << FormulaName;
        return;
    }
    int32_t version = 0, formulaVersion = 0;
    ar >> version >> Description >> formulaVersion >> FormulaText >> FormulaName;
}

TRGBRecipe& TRGBRecipe::operator=(const TRGBRecipe& other)
{
    if (this == &other)
        return *this;
    Planes.resize(3);
    for (size_t i = 0; i < 3; ++i) {
        if (i < other.Planes.size())
            Planes[i].CopyFrom(other.Planes[i]);
        else
            Planes[i].Reset();
    }
    InterpretationGuideURL = other.InterpretationGuideURL;
    ApplicableToDaytime = other.ApplicableToDaytime;
    ApplicableToNighttime = other.ApplicableToNighttime;
    ApplicableToPartial = ApplicableToDaytime && ApplicableToNighttime ? 1 : other.ApplicableToPartial;
    return *this;
}

bool TRGBRecipe::New()
{
    Planes.assign(3, CRGBRecipePlane());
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

void InstallRGBRecipes()
{
    SetRecipeRecordMaker([]() -> std::unique_ptr<CRecipeRecord> { return std::make_unique<TRGBRecipe>(); });
}
