#pragma once
// An RGB recipe: for red, green and blue one formula with a description, the
// address of an interpretation guide and the times of day the recipe suits.
// Kept one per ".rgb" file in the user's "RGB recipes" folder and, as a copy,
// in the definition of every RGB product.
#include "documents/RecipeRecord.h"
#include "processing/Formula.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class IComboList;
}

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

    static constexpr const char* kDefaultFormula = "result=enhance(pixel(grey),0,255,1)";

    std::string Description;
    CFormula Formula;
};

class TRGBRecipe : public CRecipeRecord {
public:
    TRGBRecipe() { New(); }
    TRGBRecipe(const TRGBRecipe& other) : CRecipeRecord() { *this = other; }
    TRGBRecipe& operator=(const TRGBRecipe& other);

    bool New();
    std::unique_ptr<CRecipeRecord> Clone() const override;
    void Serialize(plat::Archive& ar) override;
    // False when the file cannot be opened; a damaged file throws the archive's exception.
    bool LoadFromFile(const std::string& path);
    // Replaces the file only once the new one is complete; false when it cannot be written.
    bool SaveToFile(const std::string& path);
    // By name in the recipes folder under baseFolder (see CRecipeStore); false
    // on any failure, including a damaged file.
    bool LoadByName(const std::string& name, const std::string& baseFolder, std::string* path = nullptr);
    bool SaveByName(const std::string& name, const std::string& baseFolder, std::string* path = nullptr);

    std::vector<CRGBRecipePlane> Planes;
    std::string InterpretationGuideURL;
    int32_t ApplicableToDaytime = 1;
    int32_t ApplicableToNighttime = 1;
    int32_t ApplicableToPartial = 1;
};

// The user's "RGB recipes" folder and the recipes in it.
namespace CRecipeStore {
// baseFolder empty: the user's application-data folder. Without a trailing
// slash; empty when the folder does not exist (after creating it when asked).
std::string GetRecipesFolder(const std::string& baseFolder, bool create, bool* exists = nullptr);
// Empty when the recipes folder cannot be had: a bare name would otherwise
// land in the current folder.
std::string GetRecipePath(const std::string& name, const std::string& baseFolder, bool addExtension,
                          bool create);
// Lists the recipes' titles (file names without ".rgb") in the combo box,
// sorted without regard to case, "(new)" first when asked; with keepSelection
// the entry selected before is selected again when it is still listed, else
// nothing is. A folder that cannot be read further lists what was found.
// False only without a combo box.
bool FillComboBox(plat::IComboList* combo, const std::string& baseFolder, bool keepSelection, bool create,
                  bool addNew);
// The titles FillComboBox lists, for callers without a combo box.
std::vector<std::string> ListNames(const std::string& baseFolder, bool create, bool addNew);
// Inserts before the first entry from start on that compares greater without
// regard to case, else at the end; answers the index, -1 without a combo box.
int InsertSorted(plat::IComboList* combo, const std::string& text, int start);
// The installation's default recipes beside the program: the folder part of
// folder, then "Zelk/RGB recipes"; empty when it does not exist.
std::string GetInstalledRecipesFolder(const std::string& folder);
} // namespace CRecipeStore

// Lets image definitions read and copy the recipes they hold; called once at
// start-up.
void InstallRGBRecipes();
