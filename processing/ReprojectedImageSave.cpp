/*
 * Builds the definition of a new image document from a copy of the source's and hands it, with the
 * result's images, to WriteImageDocumentFiles. SaveReprojectedImage checks its input, settles
 * folder and title, swaps in the map option's navigation and overlays, and names the side files
 * after the title. For the ancillary and palette files an empty name means that none is written.
 * The callback given along adds those two and the coverage to the same file set.
 */
#include "processing/ReprojectedImageSave.h"

#include "core/Path.h"
#include "documents/ArchiveFile.h"
#include "documents/CoverageMask.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "documents/ImageEnhancement.h"
#include "documents/TiledImage.h"
#include "navigation/Navigation.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "processing/ImageDocumentFiles.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace {

// A palette file above this size is not a palette.
constexpr uint64_t kMaxPaletteFileSize = 16u << 20;

// The extension with its dot, or empty.
std::string ExtensionOf(const std::string& name)
{
    std::string ext;
    if (!GetFileExtension(name, ext, 1, true))
        ext.clear();
    return ext;
}



} // namespace

std::string ProposeReprojectedImageName(const std::string& sourceTitle, const std::string& mapOptionName)
{
    // "Storm" and "Alps" give "Storm Alps"; no extension is added here, SaveReprojectedImage does
    // that.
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

    // The extension is settled first, because the title is taken from this path and the final path
    // is put together again from folder, title and extension.
    std::string path = WithDocumentExtension(in.path);
    const std::string extension = DocumentExtensionOf(path);
    std::string folder, title;
    GetFolderPart(path, folder);
    GetFileTitle(path, title);
    std::string composed;
    if (!ComposePath(folder, "", &composed, true))
        return fail(plat::Format("The output path \"%s\" could not be created", folder.c_str()));
    // ComposePath's form of the folder replaces the typed one. File names are joined to it below
    // without a separator, so it has to end in a slash.
    folder = composed;
    path = folder + title + extension;
    // Filled in before anything is written, so the caller has the path after a later failure too.
    if (savedPath)
        *savedPath = path;

    CImageDoc& source = *in.source;
    CImageDefinition d = source.Definition;
    d.Navigation.reset();
    if (!in.keepProcessingFlags)
        d.Characteristics.ExtraFlag1 = d.Characteristics.ExtraFlag2 = 0;

    d.Magnification = 1.0f;
    d.ScrollX = d.ScrollY = 0;
    // The copy gets a navigation object of its own, of the map option's type, so Assign never
    // writes into one that belongs to the source.
    d.Navigation = CreateNavigation(in.mapOption->Navigation.GetType());
    if (!d.Navigation)
        return fail("The map option's navigation could not be created");
    d.Navigation->Assign(in.mapOption->Navigation);
    d.Overlays = in.mapOption->Overlays;
    d.MapOptionName = in.mapOptionName;
    // Stored without the closing slash: "/data/maps/" becomes "/data/maps", while the root "/"
    // stays as it is.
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
    // With the source folder gone the save goes on without a palette; with the folder there but
    // the file unreadable, the callback below fails the whole save.
    if (hasPalette && !plat::FolderExists(sourceFolder))
        d.PaletteFile.clear();
    d.LegacyFrameFile.clear();
    d.FrameDataFile.clear();
    // An empty coverage counts as none. The callback tests the same flag, so the name in the
    // definition and the file appear together.
    const bool covered = in.coverage && !in.coverage->IsEmpty();
    d.ExtraSideFile2 = covered ? title + CCoverageMask::kExtension : std::string();

    TImageDocumentFiles files;
    files.definition = &d;
    files.folder = folder;
    files.path = path;
    files.dataImage = in.dataImage;
    files.viewImage = in.viewImage;
    files.enhancement = in.enhancement;
    files.overlayMetafile = &in.overlayMetafile;
    files.progress = in.progress;
    files.progressParts = 4;
    // Captures d, folder, covered and sourceFolder by reference, so it may run only while this
    // function is active. A false answer comes with a text in failure.
    files.otherSideFiles = [&](CFileSetWriter& set, std::string* failure) {
        auto withReason = [&set](const std::string& text) {
            const std::string& reason = set.GetError();
            return reason.empty() ? text : text + " - " + reason;
        };
        std::string temporary;
        if (!d.AncillaryFile.empty()) {
            const std::string p = folder + d.AncillaryFile;
            // The ancillary data goes to the temporary path that Add hands out; p is only
            // registered with the set and named in the message.
            if (!set.Add(p, temporary) || !source.WriteAncillaryFile(temporary, false, 0, 0)) {
                *failure = withReason(
                    plat::Format("The legacy calibration data could not be written to \"%s\"", p.c_str()));
                return false;
            }
        }
        if (covered) {
            const std::string p = folder + d.ExtraSideFile2;
            const std::vector<uint8_t> bytes = in.coverage->ToBytes();
            if (!set.AddBytes(p, bytes.data(), bytes.size())) {
                *failure = withReason(plat::Format("The coverage could not be written to \"%s\"", p.c_str()));
                return false;
            }
        }
        if (!d.PaletteFile.empty()) {
            const std::string p = folder + d.PaletteFile;
            std::vector<uint8_t> bytes;
            std::string reason;
            if (!plat::ReadWholeFile(sourceFolder + source.Definition.PaletteFile, bytes, kMaxPaletteFileSize, &reason)) {
                *failure = plat::Format("The palette settings could not be written to \"%s\" - %s", p.c_str(),
                                        reason.c_str());
                return false;
            }
            if (!set.AddBytes(p, bytes.data(), bytes.size())) {
                *failure = withReason(plat::Format("The palette settings could not be written to \"%s\"", p.c_str()));
                return false;
            }
        }
        return true;
    };
    return WriteImageDocumentFiles(files, error, cancelled);
}
