#pragma once
// Running an RGB product item of a macro set: the RGB chef makes the product
// from the item's recipe, source images and map option and saves it where the
// item names, and a copy goes into its dated archive when that is on; an
// animation adds the saved product as a frame. Runs on the
// user-interface thread of the running program.
#include <string>
#include <vector>

class CAutoProcessingRGBProduct;
class CLogger;
class CRGBChefDlgSettings;
class TRGBRecipe;

struct TRGBProductRunResult {
    bool ok = false;
    // Not made on purpose: the recipe does not suit the sources' time of
    // day. Not a failure.
    bool refused = false;
    // What was done, or why not.
    std::string text;
    // The files written: the product, its archived copy, then the animation.
    std::vector<std::string> outputs;
};

// animate: the saved product also becomes the newest frame of the animation
// beside it (the product's name with ".qam"). The result's text goes to the
// logger when one is given.
TRGBProductRunResult RunRGBProduct(const CAutoProcessingRGBProduct& product, bool animate,
                                   CLogger* logger = nullptr);

// Where the product is written: the chosen file, or the built name in the
// default or chosen folder. The built name is made of recipe and map option
// names and always stays a file of that folder. Empty with the reason when
// the settings name no usable place.
std::string GetRGBProductPath(const CRGBChefDlgSettings& composer, const std::string& defaultFolder,
                              std::string* error);

// Why a recipe does not suit a map area seen in daylight (day) and/or at
// night, for the log; empty when it does.
std::string DescribeTimeOfDayMismatch(const TRGBRecipe& recipe, bool day, bool night);
