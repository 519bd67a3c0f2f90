#pragma once
// The stored record of an RGB recipe: three colour components, each a
// description and a formula, with the interpretation guide and the times of
// day the recipe suits. The formula is kept as its stored text and name until
// the formula language exists.
#include "documents/RecipeRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CRGBRecipePlane {
public:
    CRGBRecipePlane() { Reset(); }
    CRGBRecipePlane(const CRGBRecipePlane& other) { CopyFrom(other); }
    CRGBRecipePlane& operator=(const CRGBRecipePlane& other)
    {
        CopyFrom(other);
        return *this;
    }
    virtual ~CRGBRecipePlane() = default;

    virtual void CopyFrom(const CRGBRecipePlane& other);
    virtual void Reset();
    void Serialize(plat::Archive& ar);

    std::string Description;
    std::string FormulaText;
    std::string FormulaName;
};

class TRGBRecipe : public CRecipeRecord {
public:
    TRGBRecipe() { New(); }
    TRGBRecipe(const TRGBRecipe& other) : CRecipeRecord() { *this = other; }
    TRGBRecipe& operator=(const TRGBRecipe& other);

    bool New();
    std::unique_ptr<CRecipeRecord> Clone() const override;
    void Serialize(plat::Archive& ar) override;
    bool LoadFromFile(const std::string& path);
    bool SaveToFile(const std::string& path);

    std::vector<CRGBRecipePlane> Planes;
    std::string InterpretationGuideURL;
    int32_t ApplicableToDaytime = 1;
    int32_t ApplicableToNighttime = 1;
    int32_t ApplicableToPartial = 1;
};

// Lets image definitions read and copy the recipes they hold; called once at
// start-up.
void InstallRGBRecipes();
