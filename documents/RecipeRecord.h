#pragma once
// An RGB product's definition keeps the recipe the product was made from.
// Recipes belong to image processing, which is built on the documents, so the
// definition copies, writes and reads one only through this base. Image
// processing installs the maker of recipes once at start-up
// (InstallRGBRecipes); until then a definition holding a recipe cannot be read.
#include <memory>

namespace plat {
class Archive;
}

class CRecipeRecord {
public:
    virtual ~CRecipeRecord() = default;
    virtual std::unique_ptr<CRecipeRecord> Clone() const = 0;
    virtual void Serialize(plat::Archive& ar) = 0;
};

using RecipeRecordMaker = std::unique_ptr<CRecipeRecord> (*)();

// Null removes the maker.
void SetRecipeRecordMaker(RecipeRecordMaker maker);
// A new recipe at its defaults; null while no maker is installed.
std::unique_ptr<CRecipeRecord> MakeRecipeRecord();
