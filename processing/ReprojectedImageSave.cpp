#include "processing/ReprojectedImageSave.h"

#include "core/Path.h"
#include "documents/ArchiveFile.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "documents/ImageEnhancement.h"
#include "documents/TiledImage.h"
#include "navigation/Navigation.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace {

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The extension with its dot, or empty.
std::string ExtensionOf(const std::string& name)
{
    std::string ext;
    if (!GetFileExtension(name, ext, 1, true))
        ext.clear();
    return ext;
}

// A side-file name of a document is a plain name inside the document's folder.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// One part of four on the caller's progress bar.
class CPartProgress : public plat::IProgressNotification {
public:
    CPartProgress(plat::IProgressNotification* outer, int part) : m_outer(outer), m_part(part) {}
    void OnProgress(double fraction) override
    {
        if (m_outer)
            m_outer->OnProgress((m_part + std::clamp(fraction, 0.0, 1.0)) / 4.0);
    }
    bool IsCancelled() override { return m_outer && m_outer->IsCancelled(); }

private:
    plat::IProgressNotification* m_outer;
    int m_part;
};

} // namespace

std::string ProposeReprojectedImageName(const std::string& sourceTitle, const std::string& mapOptionName)
{
    return mapOptionName.empty() ? sourceTitle : plat::Format("%s %s", sourceTitle.c_str(), mapOptionName.c_str());
}

bool SaveReprojectedImage(const TReprojectedImageSave& in, std::string* error, bool* cancelled,
                          std::string* savedPath)
{
    auto fail = [error](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    if (cancelled)
        *cancelled = false;
    if (error)
        error->clear();
    if (!in.source || !in.viewImage || !in.dataImage || !in.mapOption)
        return fail("The associated image has not been set");
    if (in.path.empty())
        return fail("A name for the reprojected image has not been specified");

    std::string path = in.path;
    if (Lower(ExtensionOf(path)) != ".qim")
        path += ".qim";
    std::string folder, title;
    GetFolderPart(path, folder);
    GetFileTitle(path, title);
    std::string composed;
    if (!ComposePath(folder, "", &composed, true))
        return fail(plat::Format("The output path \"%s\" could not be created", folder.c_str()));
    folder = composed;
    path = folder + title + ".qim";
    if (savedPath)
        *savedPath = path;

    CImageDoc& source = *in.source;
    CImageDefinition d = source.Definition;
    d.Navigation.reset();
    if (!in.keepProcessingFlags)
        d.Characteristics.ExtraFlag1 = d.Characteristics.ExtraFlag2 = 0;

    // Overwriting keeps how the old document was shown; its side files that
    // the new set does not replace are removed with it, and nothing else is.
    std::vector<std::string> oldSideFiles;
    d.Magnification = 1.0f;
    d.ScrollX = d.ScrollY = 0;
    if (plat::FileExists(path)) {
        CImageDefinition old;
        if (old.ReadFromFile(path, false)) {
            d.Magnification = old.Magnification;
            d.ScrollX = old.ScrollX;
            d.ScrollY = old.ScrollY;
            d.PlaneView = old.PlaneView;
            d.CursorX = old.CursorX;
            d.CursorY = old.CursorY;
            for (const std::string* name :
                 {&old.ViewImageFile, &old.DataImageFile, &old.AncillaryFile, &old.NavigationFile, &old.OverlaysFile,
                  &old.PaletteFile, &old.FrameDataFile, &old.ExtraSideFile2, &old.EnhancementFile,
                  &old.LegacyFrameFile})
                if (IsPlainName(*name))
                    oldSideFiles.push_back(*name);
        }
    }
    d.Navigation = CreateNavigation(in.mapOption->Navigation.GetType());
    if (!d.Navigation)
        return fail("The map option's navigation could not be created");
    d.Navigation->Assign(in.mapOption->Navigation);
    d.Overlays = in.mapOption->Overlays;
    d.MapOptionName = in.mapOptionName;
    d.DocumentFolder = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;

    const std::string sourceFolder = [&] {
        std::string f = source.Definition.DocumentFolder;
        if (f.empty() && !source.DocumentPath.empty())
            GetFolderPart(source.DocumentPath, f);
        if (!f.empty() && f.back() != '/')
            f += '/';
        return f;
    }();
    d.ViewImageFile = title + ".iti";
    d.DataImageFile = title + ".itd";
    d.NavigationFile.clear();
    d.OverlaysFile = in.overlayMetafile.empty() ? std::string() : title + ".nmf";
    d.EnhancementFile = in.enhancement ? title + ".enh" : std::string();
    d.AncillaryFile =
        source.Definition.AncillaryFile.empty() ? std::string() : title + ExtensionOf(source.Definition.AncillaryFile);
    const bool hasPalette =
        (source.HasFormulaPalette || source.HasColourTable) && !source.Definition.PaletteFile.empty();
    d.PaletteFile = hasPalette ? title + ExtensionOf(source.Definition.PaletteFile) : std::string();
    if (hasPalette && !plat::FolderExists(sourceFolder))
        d.PaletteFile.clear();
    d.LegacyFrameFile.clear();
    d.FrameDataFile.clear();

    CFileSetWriter set;
    auto isCancelled = [&] { return in.progress && in.progress->IsCancelled(); };
    auto stop = [&] {
        set.Abort();
        if (cancelled)
            *cancelled = true;
        return false;
    };
    auto withReason = [&set](const std::string& text) {
        const std::string& reason = set.GetError();
        return reason.empty() ? text : text + " - " + reason;
    };

    // The data and view tile files, the first two parts of the progress.
    std::string temporary;
    const std::string dataPath = folder + d.DataImageFile;
    {
        CPartProgress part(in.progress, 0);
        if (!set.Add(dataPath, temporary) || !in.dataImage->SaveTo(temporary, &part)) {
            if (isCancelled())
                return stop();
            return fail(withReason(plat::Format("The data image could not be written to \"%s\"", dataPath.c_str())));
        }
    }
    if (isCancelled())
        return stop();
    const std::string viewPath = folder + d.ViewImageFile;
    {
        CPartProgress part(in.progress, 1);
        if (!set.Add(viewPath, temporary) || !in.viewImage->SaveTo(temporary, &part)) {
            if (isCancelled())
                return stop();
            return fail(withReason(plat::Format("The view image could not be written to \"%s\"", viewPath.c_str())));
        }
    }
    if (isCancelled())
        return stop();

    // The small side files, the last part of the progress.
    CPartProgress sideFilesPart(in.progress, 2);
    if (!d.AncillaryFile.empty()) {
        const std::string p = folder + d.AncillaryFile;
        if (!set.Add(p, temporary) || !source.WriteAncillaryFile(temporary, false, 0, 0))
            return fail(withReason(plat::Format("The legacy calibration data could not be written to \"%s\"", p.c_str())));
    }
    sideFilesPart.OnProgress(0.25);
    if (!d.EnhancementFile.empty()) {
        const std::string p = folder + d.EnhancementFile;
        TImageEnhancement copy = *in.enhancement;
        if (!set.AddArchive(p, [&copy](plat::Archive& ar) { copy.Serialize(ar); }))
            return fail(withReason(plat::Format("The enhancement settings could not be written to \"%s\"", p.c_str())));
    }
    sideFilesPart.OnProgress(0.5);
    if (!d.OverlaysFile.empty()) {
        const std::string p = folder + d.OverlaysFile;
        if (!set.AddBytes(p, in.overlayMetafile.data(), in.overlayMetafile.size()))
            return fail(withReason(plat::Format("The map overlays could not be written to \"%s\"", p.c_str())));
    }
    sideFilesPart.OnProgress(0.75);
    if (!d.PaletteFile.empty()) {
        const std::string p = folder + d.PaletteFile;
        std::vector<uint8_t> bytes;
        std::string reason;
        if (!plat::ReadWholeFile(sourceFolder + source.Definition.PaletteFile, bytes, &reason))
            return fail(plat::Format("The palette settings could not be written to \"%s\" - %s", p.c_str(),
                                     reason.c_str()));
        if (!set.AddBytes(p, bytes.data(), bytes.size()))
            return fail(withReason(plat::Format("The palette settings could not be written to \"%s\"", p.c_str())));
    }
    sideFilesPart.OnProgress(1.0);
    if (isCancelled())
        return stop();

    // The definition last, then the whole set goes in place at once.
    std::set<std::string> written = {d.ViewImageFile, d.DataImageFile, d.AncillaryFile, d.OverlaysFile,
                                     d.EnhancementFile, d.PaletteFile};
    for (const std::string& name : oldSideFiles)
        if (!written.count(name))
            set.RemoveOnCommit(folder + name);
    if (!set.AddArchive(path, [&d](plat::Archive& ar) { d.Serialize(ar); }))
        return fail(withReason(plat::Format("The document could not be written to \"%s\"", path.c_str())));
    if (isCancelled())
        return stop();
    if (!set.Commit())
        return fail(withReason(plat::Format("The document could not be written to \"%s\"", path.c_str())));
    if (in.progress)
        in.progress->OnProgress(1.0);
    return true;
}
