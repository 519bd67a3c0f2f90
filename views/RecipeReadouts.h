#pragma once
// The RGB recipe's part of the read-outs bar, shared by the image and the
// animation views.
class CReadoutsDialogBar;
class CRecipeRecord;

// The recipe's interpretation guide and plane formulas (all empty without a recipe).
void SetRecipeReadouts(CReadoutsDialogBar& bar, const CRecipeRecord* recipe);
