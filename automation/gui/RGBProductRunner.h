#pragma once
// Running an RGB product item of a macro set: the RGB chef makes the product
// from the item's recipe, source images and map option and saves it where the
// item names, and a copy goes into its dated archive when that is on; an
// animation adds the saved product as a frame. Runs on the
// user-interface thread of the running program.
#include <string>
#include <vector>

class CAutoProcessingRGBProduct;

struct TRGBProductRunResult {
    bool ok = false;
    // What was done, or why not.
    std::string text;
    // The files written: the product, its archived copy, then the animation.
    std::vector<std::string> outputs;
};

// animate: the saved product also becomes the newest frame of the animation
// beside it (the product's name with ".qam").
TRGBProductRunResult RunRGBProduct(const CAutoProcessingRGBProduct& product, bool animate);
