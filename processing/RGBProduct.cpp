/*
 * Saves a finished RGB product as an image document with its side files, and works out whether a
 * recipe suits the daylight over a map. Saving settles the folder and title first, then fills an
 * image definition and hands it with the images to WriteImageDocumentFiles. For the daylight test,
 * ExamineDayNight sets two flags, GetTimeOfDayMismatch weighs them against the recipe and
 * GetDayNightQuestion turns the outcome into text. The two halves share no state.
 */
#include "processing/RGBProduct.h"

#include "core/Path.h"
#include "documents/ArchiveFile.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageEnhancement.h"
#include "documents/TiledImage.h"
#include "navigation/Navigation.h"
#include "navigation/SunPosition.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "processing/ImageDocumentFiles.h"
#include "processing/RGBRecipe.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace {

constexpr int32_t kRGBProductSatellite = 67;
constexpr int32_t kCompositeFormat = 22;
constexpr int32_t kMultiPlaneType = 5;
constexpr int32_t kProductBand = 9;

} // namespace

bool SaveRGBProduct(const TRGBProductSave& in, std::string* error, bool* cancelled, std::string* savedPath)
{
    auto fail = [error](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    // Both outputs are cleared before the first check, so an early failure cannot leave an answer
    // from a previous save in them.
    if (cancelled)
        *cancelled = false;
    if (error)
        error->clear();
    if (!in.viewImage || !in.dataImage || !in.mapOption || !in.recipe)
        return fail("The RGB product has not been created");
    if (in.path.empty())
        return fail("A name for the RGB product has not been specified.");

    std::string path = WithDocumentExtension(in.path);
    const std::string extension = DocumentExtensionOf(path);
    std::string folder, title;
    GetFolderPart(path, folder);
    // The side files are named after the whole title, another extension included.
    GetFileTitle(path, title);
    // The path is put together again from the composed folder, so the definition, the side files
    // and savedPath all name the same place. savedPath is filled before anything is written and
    // therefore also holds a path when the writing fails.
    std::string composed;
    if (!ComposePath(folder, "", &composed, true))
        return fail(plat::Format("The output path \"%s\" could not be created", folder.c_str()));
    folder = composed;
    path = folder + title + extension;
    if (savedPath)
        *savedPath = path;

    CImageDefinition d;
    d.Satellite = kRGBProductSatellite;
    d.DataFormat = kCompositeFormat;
    d.ImageType = kMultiPlaneType;
    d.SatelliteName = in.recipeName;
    d.AcquisitionTime = in.time;
    d.ImageTime = in.time;
    d.LocalTimeOffset = in.timeSpan;
    d.Characteristics.RemoveAllPlanes();
    d.Characteristics.BitsPerPixel = in.dataImage->GetBitsPerPixel();
    d.Characteristics.Calibrated = 0;
    d.Characteristics.Navigated = 1;
    // One plane record for each plane of the recipe. The record is reset first so that the fields
    // not set here have a defined content.
    for (size_t i = 0; i < in.recipe->Planes.size(); ++i) {
        TPlaneCharacteristics plane;
        CImageCharacteristics::ResetPlaneRecord(&plane);
        plane.Plane = int32_t(i);
        plane.BandType = kProductBand;
        plane.Description = in.recipe->Planes[i].Description;
        d.Characteristics.SetPlane(int(i), &plane);
    }
    // Takes two steps: an object of the map option's navigation type, then its values. Without the
    // object the save ends here, before the document's files are begun.
    d.Navigation = CreateNavigationOfSameType(&in.mapOption->Navigation);
    if (!d.Navigation)
        return fail("The map option's navigation could not be created");
    d.Navigation->Assign(in.mapOption->Navigation);
    d.Overlays = in.mapOption->Overlays;
    d.MapOptionName = in.mapOptionName;
    // The definition gets its own copy, so the caller's recipe stays untouched and in the caller's
    // hands.
    d.RGBRecipe = std::make_unique<TRGBRecipe>(*in.recipe);
    d.ViewImageFile = title + ".iti";
    d.DataImageFile = title + ".itd";
    // An empty name means that there is no such file. The name depends on the same input that is
    // passed on below, so the definition does not name a side file without content for it.
    d.OverlaysFile = in.overlayMetafile.empty() ? std::string() : title + ".nmf";
    d.EnhancementFile = in.enhancement ? title + ".enh" : std::string();
    // Drops the closing slash, "/out/" becoming "/out"; a lone "/" is kept because it would end up
    // empty.
    d.DocumentFolder = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
    TImageDocumentFiles files;
    // These are pointers to a local and to the caller's input, good only for the length of the
    // call below.
    files.definition = &d;
    files.folder = folder;
    files.path = path;
    files.dataImage = in.dataImage;
    files.viewImage = in.viewImage;
    files.enhancement = in.enhancement;
    files.overlayMetafile = &in.overlayMetafile;
    files.progress = in.progress;
    files.progressParts = 3;
    return WriteImageDocumentFiles(files, error, cancelled);
}

bool ExamineDayNight(CNavigation& map, int64_t time, bool* daySeen, bool* nightSeen)
{
    const time_t t = time_t(time);
    std::tm utc{};
    gmtime_r(&t, &utc);
    // tm_yday starts at 0, so 1 January becomes day 1. Seconds are dropped: 13:45:50 gives minute
    // 825.
    const int dayOfYear = utc.tm_yday + 1;
    const int minuteOfDay = utc.tm_hour * 60 + utc.tm_min;
    // Hands the work to the other overload, with the sun's position at this one moment as the
    // zenith function; the azimuth is computed along with it and not used.
    return ExamineDayNight(
        map,
        [&](double lat, double lon) {
            double zenith = 0.0, azimuth = 0.0;
            ComputeSolarZenithAzimuth(lat, lon, dayOfYear, minuteOfDay, &zenith, &azimuth);
            return zenith;
        },
        daySeen, nightSeen);
}

bool ExamineDayNight(CNavigation& map, const std::function<double(double, double)>& zenithAt, bool* daySeen,
                     bool* nightSeen)
{
    *daySeen = *nightSeen = false;
    const int w = map.GetImageWidth(), h = map.GetImageHeight();
    // Pixels count from 0, so the last column and line are w - 1 and h - 1.
    const int corners[4][2] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
    bool any = false;
    for (const auto& c : corners) {
        double lat = 0.0, lon = 0.0;
        // A corner without a position says nothing about day or night. When all four are skipped,
        // both flags stay false and so does the answer.
        if (!map.ImageToLatLon(c[0], c[1], &lat, &lon))
            continue;
        any = true;
        // Exactly 90.0 counts as night, 89.9 as day.
        if (zenithAt(lat, lon) < 90.0)
            *daySeen = true;
        else
            *nightSeen = true;
        if (*daySeen && *nightSeen)
            break;
    }
    return any;
}

ETimeOfDayMismatch GetTimeOfDayMismatch(const TRGBRecipe& recipe, bool daySeen, bool nightSeen)
{
    // With both seen, the partial flag alone decides; the day and night flags are not looked at.
    if (daySeen && nightSeen)
        return recipe.ApplicableToPartial ? ETimeOfDayMismatch::none : ETimeOfDayMismatch::partial;
    // Reported only when the recipe is marked for the opposite time, so a recipe marked for
    // neither causes no mismatch here or in the next test.
    if (nightSeen && !recipe.ApplicableToNighttime && recipe.ApplicableToDaytime)
        return ETimeOfDayMismatch::nighttime;
    if (daySeen && !recipe.ApplicableToDaytime && recipe.ApplicableToNighttime)
        return ETimeOfDayMismatch::daytime;
    return ETimeOfDayMismatch::none;
}

std::string GetDayNightQuestion(const TRGBRecipe& recipe, bool daySeen, bool nightSeen)
{
    // The first gap takes the time the recipe suits, the second the time found on the map.
    const char* format = "The selected recipe is only applicable to %s data, but the map area will be "
                         "entirely %s.\n\nDo you want to "
                         "continue?";
    switch (GetTimeOfDayMismatch(recipe, daySeen, nightSeen)) {
    case ETimeOfDayMismatch::partial:
        // A recipe for night only, over a mixed map, reads "entirely nighttime data" and then
        // "partially daytime and nighttime".
        return plat::Format(
            "The selected recipe is only applicable to entirely %s data, but the map area will be "
            "partially %s and %s.\n\nDo you want to continue?",
            recipe.ApplicableToDaytime ? "daytime" : "nighttime", "daytime", "nighttime");
    case ETimeOfDayMismatch::nighttime:
        return plat::Format(format, "daytime", "nighttime");
    case ETimeOfDayMismatch::daytime:
        return plat::Format(format, "nighttime", "daytime");
    case ETimeOfDayMismatch::none:
        break;
    }
    return std::string();
}
