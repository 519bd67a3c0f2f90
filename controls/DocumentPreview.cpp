#include "controls/DocumentPreview.h"

#include "core/Path.h"
#include "documents/AnimationFrameFile.h"
#include "documents/ImageDefinition.h"
#include "documents/TiledImage.h"
#include "navigation/Navigation.h"
#include "platform/base/Dib.h"
#include "platform/base/FileSystem.h"
#include "platform/gui/RasterCanvas.h"

#include <QImage>
#include <algorithm>

bool CDocumentPreviewReader::ReadDetails(const std::string& path, TDocumentDetails* d)
{
    CImageDefinition definition;
    if (!d || !definition.ReadFromFile(path, false))
        return false;
    std::string folder;
    GetFolderPart(path, folder);
    d->acquisitionTime = definition.AcquisitionTime;
    d->storedOffset = definition.LocalTimeOffset;
    if (definition.Navigation) {
        d->sizeKnown = true;
        d->width = definition.Navigation->GetImageWidth();
        d->height = definition.Navigation->GetImageHeight();
    }
    plat::FileStatus status;
    d->storage = plat::GetFileStatus(path, status) ? status.size : 0;
    for (const std::string* side :
         {&definition.ViewImageFile, &definition.DataImageFile, &definition.AncillaryFile,
          &definition.NavigationFile, &definition.OverlaysFile, &definition.PaletteFile,
          &definition.FrameDataFile, &definition.ExtraSideFile2, &definition.EnhancementFile,
          &definition.LegacyFrameFile}) {
        std::string sidePath;
        if (!side->empty() && ComposePath(folder, *side, &sidePath) && plat::GetFileStatus(sidePath, status) &&
            !status.isFolder)
            d->storage += status.size;
    }
    d->satellite = definition.GetSatelliteName();
    d->format = definition.GetDataFormatName(true, true);
    d->type = definition.GetImageTypeName(true, true);
    const CImageCharacteristics& planes = definition.Characteristics;
    if (planes.GetPlaneCount() == 1)
        d->planes.push_back(planes.GetPlaneDescription(planes.GetPlanes().begin()->first));
    else
        for (int key = 0; key < 3; ++key)
            d->planes.push_back(planes.GetPlaneDescription(key));
    std::string extension;
    GetFileExtension(path, extension);
    d->animation = extension == "qam";
    const std::string& preview = d->animation ? definition.FrameDataFile : definition.ViewImageFile;
    if (!preview.empty())
        ComposePath(folder, preview, &d->previewFile);
    return true;
}

namespace {

// The first frame of an animation's frame data file, within the limits; the picture carries the
// frame's own size, which a shrunken picture no longer shows.
bool LoadFirstFrame(const std::string& file, int maxWidth, int maxHeight, QImage* picture)
{
    CAnimationFrameFile frames;
    CAnimationFrame frame;
    if (maxWidth < 1 || maxHeight < 1 || !frames.Open(file, false) || frames.GetFrameCount() < 1 ||
        !frame.CreateFromFormat(frames.GetFormat(), 0) || !frames.ReadFrame(0, frame) ||
        frame.GetWidth() < 1 || frame.GetHeight() < 1)
        return false;
    const double scale =
        std::min({1.0, double(maxWidth) / frame.GetWidth(), double(maxHeight) / frame.GetHeight()});
    const int w = std::max(1, int(frame.GetWidth() * scale)), h = std::max(1, int(frame.GetHeight() * scale));
    plat::Dib bitmap(w, h, 32);
    if (!frame.DrawInto(bitmap, {0, 0, w, h}))
        return false;
    *picture = plat::DibToImage(bitmap);
    picture->setText(CBrellinFileDialog::kFrameSizeKey,
                     QString("%1 x %2").arg(frame.GetWidth()).arg(frame.GetHeight()));
    return !picture->isNull();
}

} // namespace

bool CDocumentPreviewReader::LoadPreview(const std::string& file, bool animation, const std::string& workFolder,
                                         int maxWidth, int maxHeight, QImage* picture)
{
    if (!picture)
        return false;
    if (animation)
        return LoadFirstFrame(file, maxWidth, maxHeight, picture);
    CTiledImage image(workFolder);
    if (!image.LoadFromFile(file, maxWidth, maxHeight) || image.GetWidth() < 1 || image.GetHeight() < 1)
        return false;
    const int w = std::min(image.GetWidth(), maxWidth), h = std::min(image.GetHeight(), maxHeight);
    plat::Dib bitmap(w, h, 32);
    if (!image.DrawToBitmap({0, 0, image.GetWidth(), image.GetHeight()}, bitmap, {0, 0, w, h}))
        return false;
    *picture = plat::DibToImage(bitmap);
    return !picture->isNull();
}

void CDocumentPreviewReader::Install()
{
    static CDocumentPreviewReader reader;
    CBrellinFileDialog::SetDocumentReader(&reader);
}
