#include "views/AnimationCreation.h"

#include "documents/AnimationFrameFile.h"
#include "documents/ArchiveFile.h"
#include "documents/ImageDoc.h"
#include "documents/RecipeRecord.h"
#include "platform/base/PictureProgress.h"
#include "platform/gui/RasterCanvas.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

constexpr int kMaxFrameSide = 6000;

bool Cancelled(plat::IProgressNotification* progress, int part, int parts)
{
    if (!progress)
        return false;
    progress->OnProgress(double(part) / parts);
    return progress->IsCancelled();
}

// The image control's display switches, set for drawing one frame and put back afterwards.
class DisplaySwitches {
public:
    DisplaySwitches(COSTRELImageControl& control, const CAnimationCreationDlgSettings& s)
        : m_control(control), m_overlay(control.IsMetafileOverlayShown()),
          m_station(control.GetShowStation()), m_points(control.GetShowFeaturePoints()),
          m_lines(control.GetShowFeatureLines()), m_rings(control.GetShowRangeRings()),
          m_lightning(control.GetShowLightning()), m_legends(control.GetShowLegends()),
          m_spacing(control.GetLegendSpacing())
    {
        Apply(s.mapOverlays, s.station, s.pointFeatures, s.trackFeatures, s.rangeRings, s.lightning,
              s.legends, s.legendFrequency);
    }
    ~DisplaySwitches()
    {
        Apply(m_overlay, m_station, m_points, m_lines, m_rings, m_lightning, m_legends, m_spacing);
    }

private:
    void Apply(bool overlay, bool station, bool points, bool lines, bool rings, bool lightning, bool legends,
               double spacing)
    {
        m_control.ShowMetafileOverlay(overlay, false);
        m_control.SetShowStation(station, false);
        m_control.SetShowFeaturePoints(points, false);
        m_control.SetShowFeatureLines(lines, false);
        m_control.SetShowRangeRings(rings, false);
        m_control.SetShowLightning(lightning, false);
        m_control.SetShowLegends(legends, false);
        if (spacing > 0)
            m_control.SetLegendSpacing(spacing, false);
    }

    COSTRELImageControl& m_control;
    bool m_overlay, m_station, m_points, m_lines, m_rings, m_lightning, m_legends;
    double m_spacing;
};

} // namespace

CSettings& CAnimationCreationDlgSettings::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CAnimationCreationDlgSettings*>(&other); o && o != this) {
        mapOverlays = o->mapOverlays;
        station = o->station;
        pointFeatures = o->pointFeatures;
        trackFeatures = o->trackFeatures;
        rangeRings = o->rangeRings;
        legends = o->legends;
        lightning = o->lightning;
        legendFrequency = o->legendFrequency;
        subSample = o->subSample;
        maximum = o->maximum;
        maximumUnit = o->maximumUnit;
        fileName = o->fileName;
    }
    return *this;
}

void CAnimationCreationDlgSettings::SetDefaults()
{
    CSettings::SetDefaults();
    mapOverlays = station = pointFeatures = trackFeatures = rangeRings = legends = lightning = true;
    legendFrequency = 10;
    subSample = 1;
    maximum = 24;
    maximumUnit = 0;
    fileName.clear();
}

std::string AnimationDocumentPath(const std::string& fileName, const std::string& documentsFolder)
{
    std::filesystem::path qam(fileName);
    std::string ext = qam.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (ext != ".qam")
        qam += ".qam";
    // A typed name stays a plain file name in the documents folder: "../x" or
    // "sub/x" cannot reach elsewhere. A chosen path is absolute and kept.
    if (qam.is_relative() && !documentsFolder.empty())
        qam = std::filesystem::path(documentsFolder) / qam.filename();
    return qam.string();
}

bool AddAnimationFrame(CImageDoc& doc, CImageView& view, const CAnimationCreationDlgSettings& settings,
                       std::string& error, plat::IProgressNotification* progress,
                       const AnimationStatus& status, const AnimationStatus& warn,
                       TAnimationFrameAdded* added)
{
    const auto say = [&](const char* text) {
        if (status)
            status(text);
    };
    error.clear();
    COSTRELImageControl* control = view.GetControl();
    if (!control) {
        error = "The associated image has not been set";
        return false;
    }
    const bool palette = doc.HasFormulaPalette && !doc.FormulaPaletteBytes.empty();
    const int parts = palette ? 6 : 5;
    const COstrelApp* app = GetOstrelApp();
    const std::string documents = app ? app->m_documentsPath : std::string();
    const std::filesystem::path qam = AnimationDocumentPath(settings.fileName, documents);
    const std::filesystem::path folder = qam.parent_path();
    // Only the documents folder is made for a name; a folder the user typed must exist.
    std::error_code made;
    if (!documents.empty() && std::filesystem::path(settings.fileName).is_relative())
        std::filesystem::create_directories(documents, made);
    const std::string title = qam.stem().string();
    const std::string afd = (folder / (title + ".afd")).string();
    const std::string mov = (folder / (title + ".mov")).string();
    const std::string fpp = (folder / (title + ".fpp")).string();

    say("Preparing to animate...");
    bool existing = std::filesystem::exists(afd);
    bool movieImported = false;
    CAnimationFrameFile file;
    if (!existing && std::filesystem::exists(mov)) {
        say("Importing QuickTime movie...");
        movieImported = file.ImportQuickTimeMovie(mov, afd, "", true, 0, nullptr);
        existing = movieImported;
        file.Close(false);
        if (!movieImported && warn)
            warn("The existing QuickTime movie could not be imported.");
    }
    if (Cancelled(progress, 1, parts))
        return false;
    say(existing ? "Opening existing animation..." : "Creating new animation...");
    // A frame data file that cannot be opened may be busy or damaged: it is kept for the user to
    // look at, never deleted.
    if (!file.Open(afd, true)) {
        error = "Frame data file \"" + afd + "\" could not be opened for writing: " + file.GetError();
        return false;
    }
    if (Cancelled(progress, 2, parts))
        return false;

    say("Creating animation frame...");
    const plat::WinRect image = control->GetImageRect();
    const int sub = std::clamp(settings.subSample, 1, 16);
    int width = std::max(1, int(image.right - image.left) / sub);
    int height = std::max(1, int(image.bottom - image.top) / sub);
    const double aspect = double(image.right - image.left) / std::max(1, int(image.bottom - image.top));
    if (width > kMaxFrameSide) {
        width = kMaxFrameSide;
        height = std::max(1, int(width / aspect));
    }
    if (height > kMaxFrameSide) {
        height = kMaxFrameSide;
        width = std::max(1, int(height * aspect));
    }
    const bool strip = file.GetFrameCount() > 0 && file.GetStripFlag();
    CAnimationFrame frame;
    if (!frame.Create(width, height + (strip ? CAnimationFrame::StripSize().y : 0), strip,
                      file.GetFrameCount() > 0 ? file.GetBitsPerPixel() : 32, 0)) {
        error = "The frame bitmap could not be created";
        return false;
    }
    {
        // The canvas draws on 32-bit pictures only; a frame file of another depth (a movie's
        // 24-bit frames) takes the drawing converted to its own depth.
        const bool direct = frame.GetBitsPerPixel() == 32;
        std::unique_ptr<plat::RasterCanvas> canvas =
            direct ? std::make_unique<plat::RasterCanvas>(frame.GetBitmap())
                   : std::make_unique<plat::RasterCanvas>(frame.GetWidth(), frame.GetHeight(),
                                                          plat::RGB(0, 0, 0));
        if (!canvas->IsValid()) {
            error = "The frame device context could not be created";
            return false;
        }
        {
            const DisplaySwitches switches(*control, settings);
            control->DrawToDC(canvas.get(), image, plat::WinRect{0, 0, width, height}, false, false, false);
        }
        canvas->Flush();
        if (!direct)
            frame.GetBitmap().CopyFrom(canvas->ToDib());
    }
    if (Cancelled(progress, 3, parts))
        return false;
    frame.SetTime(doc.Definition.AcquisitionTime ? doc.Definition.AcquisitionTime : doc.Definition.ImageTime,
                  doc.Definition.LocalTimeOffset);
    frame.NewId();
    say("Appending frame to animation...");
    const int lastBefore = file.GetLastFrameIndex();
    if (file.AddFrame(frame, settings.maximum, settings.maximumUnit, true) < 0) {
        error = "The frame could not be appended to the data file \"" + afd + "\": " + file.GetError();
        return false;
    }
    const int lastAfter = file.GetLastFrameIndex();
    const int frames = file.GetFrameCount();
    if (!file.Close(true)) {
        error = "The frame data file \"" + afd + "\" could not be closed";
        return false;
    }
    if (Cancelled(progress, 4, parts))
        return false;

    CImageDefinition definition;
    if (!existing || !definition.ReadFromFile(qam.string(), false)) {
        definition.Reset();
    } else if (definition.LastPlayFrame == lastBefore) {
        definition.LastPlayFrame = lastAfter;
    }
    const CImageDefinition& source = doc.Definition;
    definition.Satellite = source.Satellite;
    definition.DataFormat = source.DataFormat;
    definition.ImageType = source.ImageType;
    definition.PlaneView = source.PlaneView;
    definition.ImageTime = source.ImageTime;
    definition.AcquisitionTime = source.AcquisitionTime;
    definition.LocalTimeOffset = source.LocalTimeOffset;
    definition.Characteristics = source.Characteristics;
    for (std::string* side :
         {&definition.ViewImageFile, &definition.DataImageFile, &definition.AncillaryFile,
          &definition.NavigationFile, &definition.OverlaysFile, &definition.EnhancementFile,
          &definition.LegacyFrameFile, &definition.PaletteFile})
        side->clear();
    definition.FrameDataFile = title + ".afd";
    // The recipe names what the frames' colours mean: a stale one from earlier frames would
    // explain the new frames wrongly.
    definition.RGBRecipe = source.RGBRecipe ? source.RGBRecipe->Clone() : nullptr;
    if (palette)
        definition.PaletteFile = title + ".fpp";
    // The definition never names a palette that is not beside it: both are replaced together.
    say("Saving updated animation...");
    CFileSetWriter set;
    std::string temporary, why;
    if (!set.Add(qam.string(), temporary) || !definition.WriteToFile(temporary, false, &why)) {
        error = "The document could not be written: " + (why.empty() ? set.GetError() : why);
        return false;
    }
    if (palette && !set.AddBytes(fpp, doc.FormulaPaletteBytes.data(), doc.FormulaPaletteBytes.size())) {
        error = "The palette file \"" + fpp + "\" could not be written - " + set.GetError();
        return false;
    }
    if (!set.Commit()) {
        error = "The document could not be written: " + set.GetError();
        return false;
    }
    if (movieImported)
        std::filesystem::remove(mov);
    if (progress)
        progress->OnProgress(1.0);
    if (added) {
        added->path = qam.string();
        added->frames = frames;
    }
    return true;
}
