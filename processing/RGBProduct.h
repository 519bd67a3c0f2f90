#pragma once
// An RGB product as an image document: the chef's preview images, its
// enhancement and overlays, navigated in the map option's projection and
// carrying the recipe it was made with; and the day and night test that warns
// when a recipe meets a map of the wrong time of day.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CNavigation;
class CReprojectionDefinition;
class CTiledImage;
class TRGBRecipe;
struct TImageEnhancement;

namespace plat {
class IProgressNotification;
}

struct TRGBProductSave {
    CTiledImage* viewImage = nullptr;
    CTiledImage* dataImage = nullptr;
    const TImageEnhancement* enhancement = nullptr;
    std::vector<uint8_t> overlayMetafile; // empty: none
    const TRGBRecipe* recipe = nullptr;   // the recipe the product was made with
    std::string recipeName;
    int64_t time = 0;     // the latest acquisition time of the sources
    int64_t timeSpan = 0; // the span that belongs to it
    const CReprojectionDefinition* mapOption = nullptr;
    std::string mapOptionName;
    std::string path; // as chosen; ".qim" is appended unless it ends so (in any case)
    plat::IProgressNotification* progress = nullptr;
};

// False with the failing step's text in error (empty when cancelled, with
// cancelled set). The document and its side files replace what was at the
// path only when every file is complete; on failure or cancel nothing written
// stays behind. Saving over a document keeps its magnification and offsets.
bool SaveRGBProduct(const TRGBProductSave& input, std::string* error, bool* cancelled = nullptr,
                    std::string* savedPath = nullptr);

// The sun at the map's four corners at a time (seconds since 1970 UTC): day
// when the solar zenith angle is below 90 degrees, night otherwise. False
// when no corner has a position.
bool ExamineDayNight(CNavigation& map, int64_t time, bool* daySeen, bool* nightSeen);
// The same with the solar zenith angle (degrees) at a latitude and longitude given.
bool ExamineDayNight(CNavigation& map, const std::function<double(double, double)>& zenithAt, bool* daySeen,
                     bool* nightSeen);

// How a map area seen in daylight and/or at night disagrees with the times
// of day the recipe applies to.
enum class ETimeOfDayMismatch { none, partial, nighttime, daytime };
ETimeOfDayMismatch GetTimeOfDayMismatch(const TRGBRecipe& recipe, bool daySeen, bool nightSeen);

// The question to ask before making a product of this recipe over such a
// map; empty when the recipe suits it.
std::string GetDayNightQuestion(const TRGBRecipe& recipe, bool daySeen, bool nightSeen);
