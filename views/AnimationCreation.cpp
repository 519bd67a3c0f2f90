#include "views/AnimationCreation.h"

#include "documents/AnimationFrameFile.h"
#include "documents/ArchiveFile.h"
#include "documents/ImageDoc.h"
#include "documents/RecipeRecord.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/PictureProgress.h"
#include "platform/base/WorkBeside.h"
#include "platform/gui/DocView.h"
#include "platform/gui/RasterCanvas.h"
#include "shell/OstrelApp.h"
#include "views/AnimDoc.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxFrameSide = 6000;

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

namespace {

std::function<void(EAnimationFrameStep)> g_stepHook;

void Reached(EAnimationFrameStep step)
{
    if (g_stepHook)
        g_stepHook(step);
}

// The progress of the adding as the caller's thread, the window's, serves it: what the work
// says it is doing is told there, where the status line lives.
class ServedProgress : public plat::IProgressNotification {
public:
    ServedProgress(plat::IProgressNotification* progress, const AnimationStatus& status)
        : m_progress(progress), m_status(status)
    {
    }
    // From the work's thread, or the caller's.
    void Say(const std::string& text)
    {
        if (std::this_thread::get_id() == m_caller) {
            if (m_status)
                m_status(text);
            return;
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        m_said = text;
        m_new = true;
    }
    void OnProgress(double fraction) override
    {
        Tell();
        if (m_progress)
            m_progress->OnProgress(fraction);
    }
    bool IsCancelled() override
    {
        Tell();
        return m_progress && m_progress->IsCancelled();
    }
    // On the caller's thread: the last text the work said, once.
    void Tell()
    {
        std::string text;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (!m_new)
                return;
            m_new = false;
            text = std::move(m_said);
        }
        if (m_status)
            m_status(text);
    }

private:
    plat::IProgressNotification* m_progress;
    const AnimationStatus& m_status;
    const std::thread::id m_caller = std::this_thread::get_id();
    std::mutex m_mutex;
    std::string m_said;
    bool m_new = false;
};

// The share of the work's progress of a step that reports at every sample (a movie's import).
// Each report and question of the work waits for the window's thread to serve it, so the step's
// reports are passed on once in every thousandth of the step, and a question whether it is
// cancelled that follows reports only after such a report or after 64 unasked ones: a step of a
// million samples waits a few thousand times, not millions, and still meets a Cancel within a
// thousandth of its work. A question asked without reports before it (a pass that reports
// nothing) is always passed on. The tests' hook hears of the step at its first report, from
// inside the step.
class StepProgress : public plat::IProgressNotification {
public:
    StepProgress(plat::IProgressNotification* whole, double start, double share, EAnimationFrameStep step)
        : m_whole(whole), m_start(start), m_share(share), m_step(step)
    {
    }
    void OnProgress(double fraction) override
    {
        Enter();
        ++m_reports;
        fraction = std::clamp(fraction, 0.0, 1.0);
        const int permille = int(fraction * 1000);
        if (permille == m_permille)
            return;
        m_permille = permille;
        m_ask = true;
        if (m_whole)
            m_whole->OnProgress(m_start + m_share * fraction);
    }
    bool IsCancelled() override
    {
        Enter();
        const bool unreported = m_reports == 0;
        m_reports = 0;
        if (!m_whole || m_cancelled || (!m_ask && !unreported && ++m_unasked < 64))
            return m_cancelled;
        m_ask = false;
        m_unasked = 0;
        m_cancelled = m_whole->IsCancelled();
        return m_cancelled;
    }

private:
    void Enter()
    {
        if (!m_entered) {
            m_entered = true;
            Reached(m_step);
        }
    }

    plat::IProgressNotification* m_whole;
    double m_start, m_share;
    EAnimationFrameStep m_step;
    bool m_entered = false, m_ask = true, m_cancelled = false;
    int m_permille = -1, m_unasked = 0, m_reports = 0;
};

} // namespace

void SetAnimationFrameStepHookForTests(std::function<void(EAnimationFrameStep)> hook)
{
    g_stepHook = std::move(hook);
}

namespace {

bool AddFrameHoldingDocuments(CImageDoc& doc, CImageView& view, const CAnimationCreationDlgSettings& settings,
                              std::string& error, plat::IProgressNotification* progress,
                              const AnimationStatus& status, const AnimationStatus& warn,
                              TAnimationFrameAdded* added)
{
    error.clear();
    COSTRELImageControl* control = view.GetControl();
    if (!control) {
        error = "The associated image has not been set";
        return false;
    }
    COstrelApp* app = GetOstrelApp();
    const std::string documents = app ? app->m_documentsPath : std::string();
    const std::filesystem::path qam = AnimationDocumentPath(settings.fileName, documents);
    const std::filesystem::path folder = qam.parent_path();
    const std::string title = qam.stem().string();
    const std::string afd = (folder / (title + ".afd")).string();
    const std::string mov = (folder / (title + ".mov")).string();
    const std::string fpp = (folder / (title + ".fpp")).string();
    // The work reads and writes beside the window's thread, which serves events meanwhile:
    // nothing may close or change the image it draws, nor the animation it adds to where that is
    // open too.
    plat::Document* open = app ? app->GetDocManager().FindOpenDocument(qam.string()) : nullptr;
    if (open == &doc)
        open = nullptr;
    if (open && open->IsBusy()) {
        error = "The animation \"" + qam.string() + "\" is " + open->GetBusyText();
        return false;
    }
    plat::Document::BusyScope imageHeld(&doc, "being processed");
    plat::Document::BusyScope animationHeld(open, "being changed");

    // What the work beside the window's thread takes from the image, taken here.
    const bool palette = doc.HasFormulaPalette && !doc.FormulaPaletteBytes.empty();
    const std::vector<uint8_t> paletteBytes = palette ? doc.FormulaPaletteBytes : std::vector<uint8_t>();
    const CImageDefinition source = doc.Definition;
    const bool typedName = std::filesystem::path(settings.fileName).is_relative();
    const int maximum = settings.maximum, maximumUnit = settings.maximumUnit;

    ServedProgress served(progress, status);
    // The work leaves the window's thread also for a caller that shows no progress: that thread
    // then only waits for it.
    plat::IProgressNotification* serving = &served;
    const auto cancelled = [](plat::IProgressNotification* work) { return work && work->IsCancelled(); };
    const auto report = [](plat::IProgressNotification* work, double fraction) {
        if (work)
            work->OnProgress(fraction);
    };
    // A file system that fails under the work (a name it cannot look at) ends it with the reason.
    const auto guarded = [&error](std::function<void(plat::IProgressNotification*)> body) {
        return [&error, body = std::move(body)](plat::IProgressNotification* work) {
            try {
                body(work);
            } catch (const std::exception& e) {
                error = e.what();
            }
        };
    };
    std::vector<std::string> warnings;
    bool stopped = false; // by a Cancel, with nothing changed
    bool existing = false, movieImported = false;
    // A frame data file made new (from the movie, or empty) is written under a temporary name and
    // takes the animation's name together with its document; an existing one takes the frame in
    // place, where its index is only ever replaced whole.
    CFileSetWriter set;
    std::string temporary;
    CAnimationFrameFile file;

    served.Say("Preparing to animate...");
    plat::RunBeside(
        serving, nullptr, guarded([&](plat::IProgressNotification* work) {
            // Only the documents folder is made for a name; a folder the user typed must exist.
            std::error_code made;
            if (!documents.empty() && typedName)
                std::filesystem::create_directories(documents, made);
            existing = std::filesystem::exists(afd);
            if (!existing) {
                if (!set.Add(afd, temporary)) {
                    error =
                        "Frame data file \"" + afd + "\" could not be opened for writing: " + set.GetError();
                    return;
                }
                if (std::filesystem::exists(mov)) {
                    served.Say("Importing QuickTime movie...");
                    StepProgress importing(work, 0, 0.6, EAnimationFrameStep::import);
                    movieImported = file.ImportQuickTimeMovie(mov, temporary, "", true, 0, &importing);
                    file.Close(false);
                    if (!movieImported) {
                        if (cancelled(work)) {
                            stopped = true;
                            return;
                        }
                        warnings.push_back("The existing QuickTime movie could not be imported.");
                        // The import leaves nothing at the name it was given: a new one is made.
                        set.Abort();
                        if (!set.Add(afd, temporary)) {
                            error = "Frame data file \"" + afd +
                                    "\" could not be opened for writing: " + set.GetError();
                            return;
                        }
                    }
                }
            }
            if (cancelled(work)) {
                stopped = true;
                return;
            }
            served.Say(existing || movieImported ? "Opening existing animation..."
                                                 : "Creating new animation...");
            // A frame file made new by an add that was killed stays under its temporary name; the
            // next add removes it, in place as when it makes its own temporary.
            if (existing)
                plat::RemoveKilledTemporaries(afd);
            // A frame data file that cannot be opened may be busy or damaged: it is kept for the user
            // to look at, never deleted. Its index is read with progress: a Cancel ends the open.
            StepProgress opening(work, 0.6, 0.05, EAnimationFrameStep::open);
            if (!(existing ? file.Open(afd, true, &opening) : file.OpenMadeFile(temporary, &opening))) {
                if (cancelled(work)) {
                    stopped = true;
                    return;
                }
                error = "Frame data file \"" + afd + "\" could not be opened for writing: " + file.GetError();
                return;
            }
            Reached(EAnimationFrameStep::opened);
            report(work, 0.65);
            stopped = cancelled(work);
        }));
    served.Tell();
    if (warn)
        for (const std::string& text : warnings)
            warn(text);
    if (stopped || !error.empty())
        return false;

    served.Say("Creating animation frame...");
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
    frame.SetTime(source.AcquisitionTime ? source.AcquisitionTime : source.ImageTime, source.LocalTimeOffset);
    frame.NewId();
    report(progress, 0.7);
    if (cancelled(progress))
        return false;

    int frames = 0;
    plat::RunBeside(
        serving, nullptr, guarded([&](plat::IProgressNotification* work) {
            served.Say("Appending frame to animation...");
            Reached(EAnimationFrameStep::append);
            // The last moment a Cancel leaves everything as it was: from here on a frame file of the
            // user's is changed in place.
            if (cancelled(work)) {
                stopped = true;
                return;
            }
            const int lastBefore = file.GetLastFrameIndex();
            if (file.AddFrame(frame, maximum, maximumUnit, true) < 0) {
                error =
                    "The frame could not be appended to the data file \"" + afd + "\": " + file.GetError();
                return;
            }
            const int lastAfter = file.GetLastFrameIndex();
            frames = file.GetFrameCount();
            if (!file.Close(true)) {
                error = "The frame data file \"" + afd + "\" could not be closed";
                return;
            }
            report(work, 0.8);
            const bool inPlace = temporary.empty();
            if (!inPlace) {
                // The movie goes, and the new file takes the animation's name, only once the
                // program's own reader has opened what was written.
                Reached(EAnimationFrameStep::readBack);
                if (cancelled(work)) {
                    stopped = true;
                    return;
                }
                plat::PartProgress reading(work, 0.8, 0.15);
                std::string why;
                if (!FrameFileReadsBack(temporary, why, &reading)) {
                    error =
                        "The frame data file \"" + afd + "\" that was written cannot be read back: " + why;
                    return;
                }
                if (cancelled(work)) {
                    stopped = true;
                    return;
                }
            }

            CImageDefinition definition;
            if (!(existing || movieImported) || !definition.ReadFromFile(qam.string(), false)) {
                definition.Reset();
            } else if (definition.LastPlayFrame == lastBefore) {
                definition.LastPlayFrame = lastAfter;
            }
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
            // The definition never names a palette that is not beside it: both are replaced together,
            // the document last, as the set's main file.
            served.Say("Saving updated animation...");
            if (palette && !set.AddBytes(fpp, paletteBytes.data(), paletteBytes.size())) {
                error = "The palette file \"" + fpp + "\" could not be written - " + set.GetError();
                return;
            }
            std::string written, why;
            if (!set.Add(qam.string(), written) || !definition.WriteToFile(written, false, &why)) {
                error = "The document could not be written: " + (why.empty() ? set.GetError() : why);
                return;
            }
            if (movieImported)
                set.RemoveOnCommit(mov);
            Reached(EAnimationFrameStep::commit);
            if (!inPlace && cancelled(work)) {
                stopped = true;
                return;
            }
            if (!set.Commit()) {
                error = "The document could not be written: " + set.GetError();
                return;
            }
            report(work, 1.0);
        }));
    served.Tell();
    if (stopped || !error.empty())
        return false;
    if (added) {
        added->path = qam.string();
        added->frames = frames;
    }
    return true;
}

} // namespace

bool AddAnimationFrame(CImageDoc& doc, CImageView& view, const CAnimationCreationDlgSettings& settings,
                       std::string& error, plat::IProgressNotification* progress,
                       const AnimationStatus& status, const AnimationStatus& warn,
                       TAnimationFrameAdded* added)
{
    TAnimationFrameAdded made;
    if (!AddFrameHoldingDocuments(doc, view, settings, error, progress, status, warn, &made))
        return false;
    if (added)
        *added = made;
    // A window showing the animation still holds the frames it read, maybe from the movie that
    // went; it learns of the new frame once the work no longer holds it.
    if (COstrelApp* app = GetOstrelApp())
        if (auto* open = dynamic_cast<CAnimDoc*>(app->GetDocManager().FindOpenDocument(made.path)))
            open->FramesAddedOutside();
    return true;
}
