#include "controls/DocumentPreview.h"

#include "controls/AnimationControl.h"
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
#include <memory>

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

// A preview is made on the window's thread while the user browses: frames larger than this are
// not previewed, or choosing a file would cost an open's decode and copies of it.
constexpr int64_t kMaxPreviewFrameBytes = int64_t(16) << 20;

bool PreviewsFrames(const CAnimationFrameFile& frames)
{
    const int64_t bytes =
        AnimationFrameBytes(frames.GetWidth(), frames.GetHeight(), frames.GetBitsPerPixel());
    return frames.GetFrameCount() > 0 && bytes > 0 && bytes <= kMaxPreviewFrameBytes;
}

// The first frame of an animation's frame data file, within the limits; the picture carries the
// frame's own size, which a shrunken picture no longer shows.
bool LoadFirstFrame(const std::string& file, int maxWidth, int maxHeight, QImage* picture)
{
    CAnimationFrameFile frames;
    CAnimationFrame frame;
    if (maxWidth < 1 || maxHeight < 1 || !frames.Open(file, false) || !PreviewsFrames(frames) ||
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

namespace {

// The player, first frame only, without a caption, the frame fitted to the client area.
class CAnimationPreview : public IAnimationPreview {
public:
    explicit CAnimationPreview(QWidget* parent) : m_player(new CAnimationControl(parent))
    {
        m_player->setObjectName("(animation)");
        m_player->SetFirstFrameOnly(true);
        m_player->InitialiseWithFolder(std::string());
        m_player->SetShowCaption(false, false);
        m_player->SetLayoutMode(1);
    }
    QWidget* Widget() override { return m_player; }
    bool Open(const std::string& frameFile, const std::string& workFolder, int* width, int* height) override
    {
        {
            CAnimationFrameFile frames;
            if (!frames.Open(frameFile, false) || !PreviewsFrames(frames))
                return false;
        }
        m_player->SetWorkFolder(workFolder);
        if (!m_player->Open(frameFile, false, false, nullptr, true))
            return false;
        *width = m_player->GetImageWidth();
        *height = m_player->GetImageHeight();
        return true;
    }
    void Close() override
    {
        if (m_player->HasAnimation())
            m_player->Close(true);
    }

private:
    CAnimationControl* m_player; // owned by its parent widget
};

std::unique_ptr<IAnimationPreview> MakeAnimationPreview(QWidget* parent)
{
    return std::make_unique<CAnimationPreview>(parent);
}

} // namespace

void CDocumentPreviewReader::Install()
{
    static CDocumentPreviewReader reader;
    CBrellinFileDialog::SetDocumentReader(&reader);
    CBrellinFileDialog::SetAnimationPreviewFactory(&MakeAnimationPreview);
}
