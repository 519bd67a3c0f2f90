/*
 * Saves an image document by collecting its data tiles, view tiles, side files and definition in
 * one CFileSetWriter and committing them together. A document already at the path is read first:
 * its display settings go into the new definition, and its side files that are no longer named are
 * marked for removal at the commit. Cancelling is asked for between the steps up to the commit,
 * and progress is scaled so that each step fills its own part of the caller's bar. Two helpers
 * work out the document's extension from a path.
 */
#include "processing/ImageDocumentFiles.h"

#include "documents/ArchiveFile.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageEnhancement.h"
#include "documents/TiledImage.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace {

// One part of the caller's progress bar.
class CPartProgress : public plat::IProgressNotification {
public:
    CPartProgress(plat::IProgressNotification* outer, int part, int parts)
        : m_outer(outer), m_part(part), m_parts(parts)
    {
    }
    void OnProgress(double fraction) override
    {
        // Part 1 of 3 at fraction 0.5 reports (1 + 0.5) / 3 = 0.5. The clamp keeps a step that
        // reports past its end from running into the next part.
        if (m_outer)
            m_outer->OnProgress((m_part + std::clamp(fraction, 0.0, 1.0)) / m_parts);
    }
    bool IsCancelled() override { return m_outer && m_outer->IsCancelled(); }

private:
    plat::IProgressNotification* m_outer;
    int m_part, m_parts;
};

// A side-file name of a document is a plain name inside the document's folder.
bool IsPlainName(const std::string& name)
{
    // Names read from an old definition are joined to the folder and removed, so a name with a
    // slash could reach a file outside it.
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

} // namespace

bool WriteImageDocumentFiles(const TImageDocumentFiles& in, std::string* error, bool* cancelled)
{
    if (cancelled)
        *cancelled = false;
    if (error)
        error->clear();
    CFileSetWriter set;
    // Adds the set's own reason, when it has one, to the text of the step that failed.
    auto fail = [&](const std::string& text) {
        const std::string& reason = set.GetError();
        if (error)
            *error = reason.empty() ? text : text + " - " + reason;
        return false;
    };
    auto isCancelled = [&] { return in.progress && in.progress->IsCancelled(); };
    // Leaves the error text empty, so a caller tells a cancel from a failure by the cancelled
    // flag.
    auto stop = [&] {
        set.Abort();
        if (cancelled)
            *cancelled = true;
        return false;
    };
    if (!in.definition || !in.dataImage || !in.viewImage)
        return fail("The image has not been created");
    CImageDefinition& d = *in.definition;
    std::vector<std::string> oldSideFiles;
    if (plat::FileExists(in.path)) {
        CImageDefinition old;
        // When the old definition cannot be read, the new one keeps its own display settings and
        // no old side file is removed.
        if (old.ReadFromFile(in.path, false)) {
            // This changes the caller's definition itself, and the change stays even if a later
            // step fails.
            d.Magnification = old.Magnification;
            d.ScrollX = old.ScrollX;
            d.ScrollY = old.ScrollY;
            d.PlaneView = old.PlaneView;
            d.SeriesName = old.SeriesName;
            d.CursorX = old.CursorX;
            d.CursorY = old.CursorY;
            d.CentreOnStation = old.CentreOnStation;
            for (const std::string* name :
                 {&old.ViewImageFile, &old.DataImageFile, &old.AncillaryFile, &old.NavigationFile, &old.OverlaysFile,
                  &old.PaletteFile, &old.FrameDataFile, &old.ExtraSideFile2, &old.EnhancementFile,
                  &old.LegacyFrameFile})
                if (IsPlainName(*name))
                    oldSideFiles.push_back(*name);
        }
    }

    // The data and view tile files, the first two parts of the progress.
    std::string temporary;
    const std::string dataPath = in.folder + d.DataImageFile;
    {
        CPartProgress part(in.progress, 0, in.progressParts);
        // SaveTo also stops on a cancel, so a false result is checked for that before it is
        // reported as a write failure.
        if (!set.Add(dataPath, temporary) || !in.dataImage->SaveTo(temporary, &part))
            return isCancelled() ? stop()
                                 : fail(plat::Format("The data image could not be written to \"%s\"", dataPath.c_str()));
    }
    if (isCancelled())
        return stop();
    const std::string viewPath = in.folder + d.ViewImageFile;
    {
        CPartProgress part(in.progress, 1, in.progressParts);
        if (!set.Add(viewPath, temporary) || !in.viewImage->SaveTo(temporary, &part))
            return isCancelled() ? stop()
                                 : fail(plat::Format("The view image could not be written to \"%s\"", viewPath.c_str()));
    }
    if (isCancelled())
        return stop();

    // The small side files, the next part of the progress.
    CPartProgress sideFiles(in.progress, 2, in.progressParts);
    std::string failure;
    if (in.otherSideFiles && !in.otherSideFiles(set, &failure)) {
        // The callback's text is passed on as it is, without the set's reason that fail would add.
        if (error)
            *error = failure;
        return false;
    }
    sideFiles.OnProgress(1.0 / 3);
    if (in.enhancement && !d.EnhancementFile.empty()) {
        const std::string p = in.folder + d.EnhancementFile;
        // Serialize is not const while the caller's record is, so a copy is written.
        TImageEnhancement copy = *in.enhancement;
        if (!set.AddArchive(p, [&copy](plat::Archive& ar) { copy.Serialize(ar); }))
            return fail(plat::Format("The enhancement settings could not be written to \"%s\"", p.c_str()));
    }
    sideFiles.OnProgress(2.0 / 3);
    if (in.overlayMetafile && !d.OverlaysFile.empty()) {
        const std::string p = in.folder + d.OverlaysFile;
        if (!set.AddBytes(p, in.overlayMetafile->data(), in.overlayMetafile->size()))
            return fail(plat::Format("The map overlays could not be written to \"%s\"", p.c_str()));
    }
    sideFiles.OnProgress(1.0);
    if (isCancelled())
        return stop();

    // The definition last, then the whole set goes in place at once.
    const std::set<std::string> written = {d.ViewImageFile, d.DataImageFile, d.AncillaryFile,
                                           d.OverlaysFile,  d.EnhancementFile, d.PaletteFile};
    // An overlays file named by the old document but not by the new one is removed here; a name
    // used again is kept, since the commit puts the new file there.
    for (const std::string& name : oldSideFiles)
        if (!written.count(name))
            set.RemoveOnCommit(in.folder + name);
    if (!set.AddArchive(in.path, [&d](plat::Archive& ar) { d.Serialize(ar); }))
        return fail(plat::Format("The document could not be written to \"%s\"", in.path.c_str()));
    // The last point at which a cancel is heeded; once Commit has succeeded the save counts as
    // done.
    if (isCancelled())
        return stop();
    if (!set.Commit())
        return fail(plat::Format("The document could not be written to \"%s\"", in.path.c_str()));
    // The side files end at 3 / progressParts, so with more than three parts this takes the bar to
    // its end.
    if (in.progress)
        in.progress->OnProgress(1.0);
    return true;
}

std::string DocumentExtensionOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/maps.old/europe" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return path.substr(dot);
}

std::string WithDocumentExtension(const std::string& path)
{
    std::string extension = DocumentExtensionOf(path);
    // The unsigned char parameter matters, as tolower is undefined for negative char values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // Another extension is kept, not replaced: "europe.jpg" becomes "europe.jpg.qim".
    return extension == ".qim" ? path : path + ".qim";
}
