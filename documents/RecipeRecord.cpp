/*
 * Keeps the recipe maker in one process-wide atomic pointer, so installing and calling it need no
 * lock.
 */
#include "documents/RecipeRecord.h"

#include <atomic>

namespace {
std::atomic<RecipeRecordMaker> g_recipeMaker{nullptr};
}

void SetRecipeRecordMaker(RecipeRecordMaker maker)
{
    g_recipeMaker.store(maker);
}

std::unique_ptr<CRecipeRecord> MakeRecipeRecord()
{
    const RecipeRecordMaker maker = g_recipeMaker.load();
    return maker ? maker() : nullptr;
}
