// The run of the image export dialog: naming the file, composing the picture
// and handing it to the exporter of the chosen format.
#include "controls/ProgressDlg.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "core/gui/FileDialog.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "export/ImageExporter.h"
#include "export/gui/ImageExportDlg.h"
#include "platform/base/Format.h"
#include "platform/base/Picture.h"
#include "platform/base/PictureFilter.h"
#include "platform/gui/RasterCanvas.h"
#include "processing/gui/KeyDlg.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/OstrelImageControl.h"

#include <QFont>
#include <algorithm>
#include <memory>

namespace {

// The exporters report into the progress window and show their status there.
class CExportProgress : public IImageExportProgress {
public:
    // The notification is borrowed: it must outlive this object and is used unchecked, so null is
    // not allowed. OnExportImage meets this by declaring the notification in the enclosing scope.
    explicit CExportProgress(CProgressDlgProgressNotification* notification) : m_notification(notification) {}
    void OnProgress(double fraction) override { m_notification->OnProgress(fraction); }
    bool IsCancelled() override { return m_notification->IsCancelled(); }
    void SetStatusText(const std::string& text) override { m_notification->SetStatusText(text); }

private:
    CProgressDlgProgressNotification* m_notification;
};

// The dialog's own font as the canvas takes it.
plat::Font DialogFont(const QWidget* widget)
{
    const QFont q = widget->font();
    plat::Font font;
    font.face = q.family().toStdString();
    // Qt gives a pixel size of -1 for a font set in points, so the point size is converted at 96
    // dpi in that case. A pixel size is negated: 13 pixels become a height of -13, which in the
    // Windows font convention means character height rather than cell height.
    font.height = q.pixelSize() > 0 ? -q.pixelSize() : plat::Font::HeightFromPoints(q.pointSizeF(), 96);
    font.weight = q.bold() ? plat::FW_BOLD : plat::FW_NORMAL;
    font.italic = q.italic();
    return font;
}

} // namespace

// Works in three stages: measure every part at the final width, lay the parts out from top to
// bottom, then create the picture and draw. False with *cancelled set means the user stopped the
// run; false without it is a failure, usually with *reason filled. progress may be null. The
// NextPart calls made here must agree with the number of parts OnExportImage counts beforehand.
bool CImageExportDlg::ComposePicture(plat::Dib* picture, CProgressDlgProgressNotification* progress,
                                     std::string* reason, bool* cancelled)
{
    *cancelled = false;
    // Reset first, so a run that ends before the drawing is done leaves empty rectangles and not
    // those of the previous picture.
    m_layout = TLayout{};
    CImageDoc* doc = Document();
    CImageView* view = View();
    COSTRELImageControl* control = view ? view->GetControl() : nullptr;
    if (!doc || !control)
        return false;
    const CPrintExportSettings& s = m_settings.m_layout;
    // Once a cancel has been seen it stays in *cancelled, which is how the caller tells it from a
    // failure. It is polled only between stages, so a stage that has begun runs to its end.
    auto stopped = [&] {
        if (progress && progress->IsCancelled())
            *cancelled = true;
        return *cancelled;
    };
    // A georeferenced picture is the image part alone: a band above it would
    // move every pixel away from where its tie point and scale place it.
    const bool geo = s.m_format == CPrintExportSettings::formatGeoTIFF;
    const bool title = s.m_title && !geo, information = s.m_information && !geo;

    const std::string titleText = ImageTitleText(*doc);
    const std::string informationText = doc->GetInformationText();
    const plat::Font font = DialogFont(this);

    // The right and bottom edges are exclusive: an area from 100 to 300 is 200 pixels wide.
    const plat::WinRect area = s.m_wholeImage
                                   ? plat::WinRect{0, 0, control->GetImageWidth(), control->GetImageHeight()}
                                   : plat::WinRect{s.m_left, s.m_top, s.m_right, s.m_bottom};
    if (area.IsEmpty()) {
        *reason = "The area to export is empty";
        return false;
    }
    const TExportImageSize size = ComputeExportImageSize(area.Width(), area.Height(), s.m_limitWidth,
                                                         s.m_width, s.m_limitHeight, s.m_height);
    // Tested apart from the area because the width and height limits have been applied in between,
    // and a side of less than one pixel cannot be drawn.
    if (size.width < 1 || size.height < 1) {
        *reason = "The area to export is empty";
        return false;
    }
    plat::WinRect imageRect{0, 0, size.width, size.height};
    int totalWidth = imageRect.Width();

    // The palette key, from a key window that is never shown.
    plat::Dib key;
    // From here on an empty keyRect means that there is no key; the layout and the drawing test
    // only this rectangle.
    plat::WinRect keyRect;
    if (information && (doc->HasFormulaPalette || doc->HasColourTable)) {
        CKeyDlg keyWindow;
        if (!keyWindow.Create()) {
            *reason = "The palette key could not not be created";
            return false;
        }
        bool rendered = false;
        try {
            // The window has to hold the view's image before it can render, so a failed
            // AttachImage skips the rendering. Both the exception path and the normal one destroy
            // the window before leaving.
            rendered = keyWindow.AttachImage(view, false) && keyWindow.RenderKeyToBitmap(&key);
        } catch (const std::exception& e) {
            keyWindow.DestroyWindow();
            *reason = plat::Format("The palette key could not not be inserted - %s",
                                   TrimmedMessage(e.what()).c_str());
            return false;
        }
        keyWindow.DestroyWindow();
        if (!rendered) {
            *reason = "The palette key could not not be inserted";
            return false;
        }
        // A key that rendered without giving a valid bitmap is no error: keyRect stays empty, the
        // picture keeps the image's width and the export goes on.
        if (key.IsValid()) {
            keyRect = {0, 0, key.GetWidth(), key.GetHeight()};
            totalWidth += key.GetWidth() + kGap;
        }
        // Counted whether or not a bitmap came out, since the caller counts this part from the
        // palette alone.
        if (progress)
            progress->NextPart();
    }
    if (stopped())
        return false;

    // Title and information bands, measured.
    plat::RasterCanvas measure(1, 1);
    measure.SelectFont(font);
    // Bands are measured at the width of image and key together, so this must come after the key
    // has widened totalWidth. The text then wraps in the drawing as it did here.
    plat::DrawRect titleRect{0, 0, totalWidth, 0};
    if (title)
        measure.DrawText(titleText, titleRect, plat::DT_CALCRECT | plat::DT_WORDBREAK);
    plat::DrawRect informationRect{0, 0, totalWidth, 0};
    plat::Dib logo;
    plat::WinRect logoRect;
    if (information) {
        const COstrelApp* app = GetOstrelApp();
        const std::string logoPath = app ? app->m_logoFilePath : std::string();
        if (!logoPath.empty()) {
            try {
                plat::Dib decoded = plat::PictureDecoder::DecodeFile(logoPath, nullptr, 32);
                if (progress)
                    progress->NextPart();
                // Keeps the logo's proportions at the fixed width. With kLogoWidth at 200, a 400 x
                // 100 file has a ratio of 4 and becomes 50 high; a very flat logo still gets one
                // line.
                const int h =
                    std::max(1, int(double(kLogoWidth) / (double(decoded.GetWidth()) / decoded.GetHeight())));
                logo = plat::PictureFilter::ResizeBilinear(decoded, kLogoWidth, h);
                if (progress)
                    progress->NextPart();
            } catch (const std::exception& e) {
                *reason = plat::Format("The logo file \"%s\" could not be loaded - %s", logoPath.c_str(),
                                       TrimmedMessage(e.what()).c_str());
                return false;
            }
            logoRect = {0, 0, logo.GetWidth(), logo.GetHeight()};
            // Narrows the text column so that the information wraps a gap short of the logo at its
            // right.
            informationRect.right -= logo.GetWidth() + kGap;
        }
        // A copy is measured, so only the height is taken over and the wrapping width in
        // informationRect stays as set.
        plat::DrawRect measured = informationRect;
        if (!informationText.empty())
            measure.DrawText(informationText, measured, plat::DT_CALCRECT | plat::DT_WORDBREAK);
        else
            measured.bottom = measured.top;
        // The band is as high as the taller of text and logo. Text of 40 beside a logo of 50 gives
        // 50, so the logo does not reach up into the image or key.
        informationRect.bottom = std::max(measured.bottom, logoRect.bottom);
    }
    if (stopped())
        return false;

    // Layout, top to bottom.
    const int titleHeight = titleRect.bottom - titleRect.top;
    // The gap comes only with a title that has height; otherwise the image stays at the top edge.
    if (title && titleHeight > 0)
        imageRect.Offset(0, titleHeight + kGap);
    // Uses the image's final position, so it has to follow the title's offset: the key's top lines
    // up with the image's top, not with the title.
    if (!keyRect.IsEmpty())
        keyRect.Offset(imageRect.right + kGap, imageRect.top);
    // The band starts below whichever reaches lower. With a gap of 10, an 800 x 600 image, a 100 x
    // 700 key and a title 20 high, the image runs from 30 to 630, the key from 30 to 730, and the
    // information starts at 740.
    const int informationTop = std::max(imageRect.bottom, keyRect.IsEmpty() ? 0 : keyRect.bottom) + kGap;
    const int informationHeight = informationRect.bottom - informationRect.top;
    informationRect.top = informationTop;
    informationRect.bottom = informationTop + informationHeight;
    // Bottom right corner of the information band, flush with the picture's right edge.
    if (!logoRect.IsEmpty())
        logoRect = {totalWidth - logo.GetWidth(), informationRect.bottom - logo.GetHeight(), totalWidth,
                    informationRect.bottom};
    // Without information the picture ends at the image or key, and the gap already added to
    // informationTop is not used.
    int height = std::max(imageRect.bottom, keyRect.IsEmpty() ? 0 : keyRect.bottom);
    if (information)
        height = std::max(height, int(informationRect.bottom));

    // Drawing.
    try {
        picture->Create(totalWidth, height, 32);
    } catch (const std::exception& e) {
        *reason = plat::Format("The picture of %d x %d pixels could not be created - %s", totalWidth, height,
                               TrimmedMessage(e.what()).c_str());
        return false;
    }
    // White with the fourth byte 0.
    for (int y = 0; y < height; ++y) {
        uint8_t* line = picture->GetLine(y);
        for (int x = 0; x < totalWidth; ++x) {
            line[x * 4] = line[x * 4 + 1] = line[x * 4 + 2] = 255;
            line[x * 4 + 3] = 0;
        }
    }
    {
        plat::RasterCanvas dc(*picture);
        if (!dc.IsValid()) {
            *reason = "A device context could not be created";
            return false;
        }
        // As in the Windows API, this mode drops surplus lines when shrinking instead of blending
        // them, so no mixed colours arise from scaling.
        dc.SetStretchBltMode(plat::COLORONCOLOR);
        dc.SelectFont(font);
        if (title) {
            plat::DrawRect r = titleRect;
            dc.DrawText(titleText, r, plat::DT_WORDBREAK);
        }
        {
            // The inner block ends the life of the switches right after DrawToDC, so they cover
            // this one draw and not the bands that follow.
            CDecorationSwitches switches(control, s);
            control->DrawToDC(&dc, area, imageRect, false, true, true);
        }
        // No test of information is needed: logoRect is filled only when information is on.
        if (!logoRect.IsEmpty())
            dc.DrawDib(logo, logoRect.left, logoRect.top);
        if (information) {
            plat::DrawRect r = informationRect;
            dc.DrawText(informationText, r, plat::DT_WORDBREAK);
            if (!keyRect.IsEmpty())
                dc.DrawDib(key, keyRect.left, keyRect.top);
        }
        dc.Flush();
    }
    // Published only after the drawing. A later cancel or a failed colour reduction returns false
    // but leaves these rectangles set. Without a title its rectangle has zero height.
    m_layout.title = {titleRect.left, titleRect.top, titleRect.right, titleRect.bottom};
    m_layout.image = imageRect;
    m_layout.key = keyRect;
    // Guarded because informationRect was moved below the image even when there is no information
    // band.
    if (information)
        m_layout.information = {informationRect.left, informationRect.top, informationRect.right,
                                informationRect.bottom};
    m_layout.logo = logoRect;
    if (progress)
        progress->NextPart();

    // Colour reduction.
    if (s.m_format != CPrintExportSettings::formatJPEG && s.m_reduceColours &&
        picture->GetBitsPerPixel() > 8) {
        const CTiledImage* image = control->GetTiledImage();
        // Only an image of up to 8 bits with none of the listed additions goes without dithering,
        // which keeps its flat colours free of a dot pattern. Everything else may hold more than
        // 256 colours and gets ordered dithering.
        const bool dither = (image && image->GetBitsPerPixel() > 8) || title || information ||
                            s.m_mapOverlays || s.m_pointFeatures || s.m_trackFeatures || s.m_rangeRings ||
                            s.m_lightning || s.m_latLonLegends;
        try {
            *picture = plat::PictureFilter::Quantize(
                *picture, dither ? plat::PictureFilter::Dither::ordered : plat::PictureFilter::Dither::none,
                nullptr);
        } catch (const std::exception& e) {
            *reason = plat::Format("The image could not be reduced to 256 colours - %s",
                                   TrimmedMessage(e.what()).c_str());
            return false;
        }
        if (progress)
            progress->NextPart();
    }
    // A cancel during the last steps still counts, and the caller then does not start the
    // exporter.
    return !stopped();
}

// Asks for a file name, makes the folder, composes the picture and passes it to the exporter.
// Backing out of the file choice or cancelling the run returns true without a message; false means
// that the controls could not be read, document or view is missing, or the export failed.
bool CImageExportDlg::OnExportImage()
{
    if (!TransferFromControls())
        return false;
    // A reference to the same settings ComposePicture reads, so both see what TransferFromControls
    // has just stored.
    CPrintExportSettings& s = m_settings.m_layout;
    const std::string formatName = s.GetFormatName();
    CImageDoc* doc = Document();
    CImageView* view = View();
    if (!doc || !view)
        return false;
    COstrelApp* app = GetOstrelApp();

    // Name.
    const CImageDefinition& d = doc->Definition;
    const int timeSetting = app ? app->m_timeInFileNames : 0;
    // Seconds to shift the image time by in the proposed name: 1 takes the image's own local
    // offset, 2 the time zone's bias (one hour gives 3600), and other values leave the time
    // unshifted.
    const int64_t offset = timeSetting == 1   ? d.LocalTimeOffset
                           : timeSetting == 2 ? GetTimeZoneBias().GetTotalSeconds()
                                              : 0;
    const std::string proposed =
        s.BuildFileName(doc->GetPathName(), d.GetSatelliteName(), d.GetDataFormatName(false, false), -1,
                        std::string(), &d.Characteristics, d.ImageTime, offset);
    const std::string startFolder = app ? app->m_currentExportPath : std::string();
    const std::string extension = s.GetFormatExtension();
    std::string path;
    // When set, the chooser replaces the file dialog altogether; its false means the same as
    // Cancel there.
    if (s_saveChooser) {
        if (!s_saveChooser(startFolder, proposed, &path))
            return true;
    } else {
        // A format named PNG with extension png gives "PNG file (*.png)|*.png||", a label and a
        // pattern closed by a double bar.
        const std::string filter =
            plat::Format("%s file (*.%s)|*.%s||", formatName.c_str(), extension.c_str(), extension.c_str());
        CBrellinFileDialog dialog(false, extension, proposed, "Save", "Cancel", OFN_OVERWRITEPROMPT, filter,
                                  this, app ? app->m_timeDisplay : 0);
        dialog.setWindowTitle("Save exported image as");
        dialog.SetPreviewFolder(app ? app->m_temporaryPath : std::string());
        dialog.SetStickyKey(kStickyThingsKey);
        if (!startFolder.empty())
            dialog.setDirectory(QString::fromStdString(startFolder));
        dialog.selectFile(QString::fromStdString(proposed));
        if (dialog.DoModal() != plat::IDOK)
            return true;
        path = dialog.GetPathName();
    }
    if (path.empty())
        return true;

    std::string reason;
    // From here failures set ok and reason instead of returning, so that they all end in the one
    // message box below.
    bool ok = true;
    // Folder.
    std::string folder;
    GetFolderPart(path, folder);
    // The chosen folder is where the next export starts, made or not.
    if (app && !folder.empty())
        app->m_currentExportPath = folder;
    if (folder.empty()) {
        reason = plat::Format("The output path could not be extracted from \"%s\"", path.c_str());
        ok = false;
    } else if (!ComposePath(folder, std::string(), nullptr, true)) {
        reason = plat::Format("The output path \"%s\" could not be created", folder.c_str());
        ok = false;
    }

    bool cancelled = false;
    if (ok) {
        CProgressDlg progressDialog(this);
        progressDialog.Show(this, std::string());
        progressDialog.SetStatusText("Preparing to export image...");
        // A GeoTIFF picture is the image alone: no key or logo steps to count.
        const bool information = s.m_information && s.m_format != CPrintExportSettings::formatGeoTIFF;
        const bool palette = information && (doc->HasFormulaPalette || doc->HasColourTable);
        const bool logo = information && app && !app->m_logoFilePath.empty();
        // The fixed 2 are the drawing and the exporter's own work. Palette key, logo (decoding and
        // resizing) and colour reduction add theirs: with all of them it is 2 + 1 + 2 + 1 = 6, and
        // ComposePicture moves on five times, leaving the sixth to the exporter. A new NextPart
        // there needs a new count here.
        const int parts = 2 + (palette ? 1 : 0) + (logo ? 2 : 0) +
                          (s.m_format != CPrintExportSettings::formatJPEG && s.m_reduceColours ? 1 : 0);
        CProgressDlgProgressNotification notification(&progressDialog, parts);
        if (s_progressHook)
            s_progressHook(progressDialog);

        plat::Dib picture;
        ok = ComposePicture(&picture, &notification, &reason, &cancelled);
        if (ok && !cancelled) {
            CExportProgress exportProgress(&notification);
            ok = ExportComposedPicture(picture, view, s, path, &exportProgress, &reason);
            // Asked again because an exporter stopped by the user may report failure, which must
            // not be shown as an error.
            cancelled = cancelled || notification.IsCancelled();
        }
        progressDialog.DestroyWindow();
    }
    // Has to come before the test of ok, since ComposePicture returns false for a cancel too.
    if (cancelled)
        return true;
    if (!ok) {
        std::string message = "The image could not be exported.";
        // The reason can be empty, for instance when ComposePicture finds no document or image
        // control.
        if (!reason.empty())
            message += plat::Format("\n\n%s.", reason.c_str());
        plat::MessageBox(this, message, kBoxCaption, plat::MB_ICONSTOP);
    } else {
        plat::MessageBox(
            this,
            plat::Format("The image was exported as a %s file to \"%s\".", formatName.c_str(), path.c_str()),
            kBoxCaption, plat::MB_ICONINFORMATION);
    }
    return ok;
}

// Picks the exporter by format and lets it write the file. On failure *reason is set, either here
// or from the exporter's error text; on success it is left alone.
bool ExportComposedPicture(const plat::Dib& picture, CImageView* view, CPrintExportSettings& settings,
                           const std::string& path, plat::IProgressNotification* progress, std::string* reason)
{
    std::unique_ptr<CImageExporter> exporter;
    // A range test: it relies on the formats the default exporter handles lying together between
    // formatBMP and formatPNG, with formatGeoTIFF outside. A format in neither branch leaves
    // exporter null and is reported below.
    if (settings.m_format >= CPrintExportSettings::formatBMP && settings.m_format <= CPrintExportSettings::formatPNG)
        exporter = std::make_unique<CDefaultImageExporter>();
    else if (settings.m_format == CPrintExportSettings::formatGeoTIFF)
        exporter = std::make_unique<CGeoTIFFImageExporter>();
    if (!exporter) {
        *reason = plat::Format("The %s exporter could not be created", settings.GetFormatName().c_str());
        return false;
    }
    if (exporter->Export(&picture, view, &settings, path, progress))
        return true;
    *reason = exporter->GetErrorText();
    return false;
}
