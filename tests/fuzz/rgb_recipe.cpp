// A ".rgb" recipe file read by name and by path, then its three formulas
// parsed and the recipe written again and copied.
#include "FuzzUtil.h"
#include "processing/RGBRecipe.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput(data, size, "input.rgb");
    TRGBRecipe recipe;
    try {
        if (recipe.LoadFromFile(path)) {
            for (auto& plane : recipe.Planes)
                (void)plane.Formula.Parse(plane.Formula.GetText());
            TRGBRecipe copy(recipe);
            copy.SaveToFile(fuzz::ScratchFolder() + "/again.rgb");
        }
    } catch (const std::exception&) {
    }
    // By name the failure is an answer, never an exception.
    const std::string base = fuzz::ScratchFolder() + "/base";
    const std::string named = CRecipeStore::GetRecipePath("input", base, true, true);
    if (!named.empty()) {
        fuzz::WriteBytes(named, data, size);
        TRGBRecipe byName;
        (void)byName.LoadByName("input", base);
    }
    return 0;
}
