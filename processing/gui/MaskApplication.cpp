/*
 * Applies a mask to the image in a view, with an undo copy, progress and messages around a
 * painting step that the caller supplies as Run. ApplyMaskToView notes success in state->Applied,
 * and a later run then goes back to the undo copy before it paints again. CloseMaskDialog ends the
 * session by restoring the view or leaving the result, and MarkMaskKept records a kept mask in the
 * document. The remaining code builds the slice, opacity and blending controls and a notice with a
 * link.
 */
#include "processing/gui/MaskApplication.h"

#include "controls/HyperLink.h"
#include "controls/ProgressDlg.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "platform/base/Format.h"
#include "processing/gui/ProgressDlgTarget.h"
#include "shell/AppSettings.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>
#include <memory>
#include <mutex>

// Lets several threads ask for positions one at a time. Copies of the returned function share the
// lock through the shared pointer, but a second call here makes a separate lock, so threads
// working together need copies of one function. The view is not owned and must outlive them.
std::function<bool(int, int, double*, double*)> SerialPositions(CImageView* view)
{
    auto lock = std::make_shared<std::mutex>();
    return [view, lock](int x, int y, double* lat, double* lon) {
        std::lock_guard<std::mutex> hold(*lock);
        return view->PixelToLatLon(x, y, lat, lon);
    };
}

// Returns true only when the mask was painted and kept in the view. False covers a failure, which
// goes through fail, and a cancel, which gives no message and leaves FailureText alone.
bool ApplyMaskToView(QWidget* parent, CImageDoc* doc, CImageView* view, TMaskDialogState* state,
                     const TMaskApplication& a)
{
    // The reason goes to FailureText in any mode, while the message box is left out in run mode 1,
    // where nobody could close it.
    const auto fail = [&](const std::string& why) {
        if (a.FailureText)
            *a.FailureText = why;
        if (a.RunMode != 1) {
            std::string message = plat::Format("The %s mask could not be applied to the image.", a.MaskName);
            if (!why.empty())
                message += plat::Format("\n\n%s.", why.c_str());
            plat::MessageBox(parent, message, kBoxCaption, plat::MB_OK | plat::MB_ICONSTOP);
        }
        return false;
    };
    if (!doc || !view || !view->GetControl())
        return fail("The associated image has not been set");
    // Positions come from the view, which places the pixels of every kind of navigated image.
    if (!view->IsImageNavigated())
        return fail("The image is not navigated");
    // The answer is kept in state, so a further run with the same state does not ask again.
    if (doc->HasMask() && !state->Applied && !state->OverlayChosen && !state->ReplaceChosen) {
        // An unattended run cannot answer: it overlays, which destroys nothing.
        if (a.RunMode == 1) {
            state->OverlayChosen = true;
        } else {
            const int answer = plat::MessageBox(
                parent,
                plat::Format(
                    "This image already has a mask applied to it. Do you want to overlay the %s mask on "
                    "the existing one?\n\nIf you click \"Yes\", the %s mask will be overlaid on the "
                    "existing mask.\nIf you click \"No\", the existing mask and any image processing will "
                    "be destroyed.\nIf you click \"Cancel\", masking will be aborted and the image left "
                    "untouched.",
                    a.MaskName, a.MaskName),
                kBoxCaption, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
            state->OverlayChosen = answer == plat::IDYES;
            state->ReplaceChosen = answer == plat::IDNO;
            if (!state->OverlayChosen && !state->ReplaceChosen)
                return false;
        }
    }
    // An overlay with Slice at 100 needs no source image, and Run then receives a null data
    // pointer.
    const bool needData = a.Slice < 100 || state->ReplaceChosen;
    COSTRELImageControl* control = view->GetControl();

    CProgressDlg dialog(parent);
    dialog.Show(parent, std::string());
    dialog.EnableCancel(true);
    CProgressDlgTarget target(&dialog);
    CTiledImageProgressDlgProgressNotification progress(&target, 1);
    progress.SetStatusText(plat::Format("Preparing to apply %s mask...", a.MaskName));
    if (a.ProgressHook)
        a.ProgressHook(dialog);

    // A missing data set skips all the work below. Drawing is never switched off in that case, so
    // nothing is restored either.
    std::string error = a.MissingDataSet;
    bool drawingOff = false;
    if (error.empty()) {
        control->SetRedraw(false, false, false);
        drawingOff = true;
        // The mask is painted where the image lies: without a copy to come back
        // to, a failure or a cancel could not put the image back.
        if (!(state->Applied ? view->RestoreView(true, false, false) : view->StoreView(false, true)) ||
            !control->HasUndoCopy())
            error = "An undo state could not be created";
        // Each step runs only while error is empty, so the first failure is the one reported.
        if (error.empty()) {
            // The view now shows the picture without this mask. The flag becomes true again only
            // after Run has succeeded.
            state->Applied = false;
            if (state->ReplaceChosen && !view->DestroyMask(true, false))
                error = "The existing mask could not be destroyed";
        }
        if (error.empty() && control->GetTiledImage() && control->GetTiledImage()->GetBitsPerPixel() <= 8 &&
            !control->ConvertToTrueColour(false))
            error = "The view image could not be converted to multi-plane";
    }
    CTiledImage* data = nullptr;
    if (error.empty() && needData && !(data = control->GetSourceImage()))
        error = "The data image could not be obtained";
    // Fetched after the mask removal and the colour conversion, so that Run paints on the image
    // they leave behind.
    CTiledImage* image = error.empty() ? control->GetTiledImage() : nullptr;
    if (error.empty() && !image)
        error = "The view image could not be obtained";
    bool ok = false, cancelled = false;
    if (error.empty()) {
        std::string runError;
        ok = a.Run(image, data, &progress, &runError, &cancelled);
        // A cancel may come from Run or from the dialog, and it wins even over a successful Run:
        // the picture is put back and any error text from Run is dropped.
        cancelled = cancelled || dialog.IsCancelled();
        if (!ok && !cancelled)
            error = runError;
        if (cancelled)
            ok = false;
    }
    progress.SetStatusText("Displaying image...");
    // Switched on again after success, failure and cancel alike, before the view is redrawn.
    if (drawingOff)
        control->SetRedraw(true, false, false);
    if (error.empty() && ok) {
        state->Applied = true;
        control->Redraw(false);
    } else if (drawingOff) {
        view->RestoreView(true, false, true);
        control->Redraw(false);
    }
    dialog.DestroyWindow();
    // The progress window is already gone when a message appears. A Run that failed without a text
    // is still reported, just without a reason.
    if (!error.empty() || (!ok && !cancelled))
        return fail(error);
    return ok;
}

// Qt owns the widgets through the group and the owner; the pointers kept in this struct are valid
// only as long as the group.
QGroupBox* TMaskProcessingControls::Create(QWidget* owner)
{
    auto* group = new QGroupBox("Image processing", owner);
    auto* grid = new QGridLayout(group);
    const auto slider = [&](int row, const char* label, QSlider** s, QLabel** text) {
        grid->addWidget(new QLabel(label, group), row, 0);
        *s = new QSlider(Qt::Horizontal, group);
        (*s)->setRange(0, 100);
        (*s)->setTickInterval(10);
        (*s)->setTickPosition(QSlider::TicksBelow);
        grid->addWidget(*s, row, 1);
        *text = new QLabel(group);
        grid->addWidget(*text, row, 2);
        // Copied for the connection, because the parameter text is gone by the time the slider
        // moves.
        QLabel* shown = *text;
        QObject::connect(*s, &QSlider::valueChanged, group,
                         [shown](int v) { shown->setText(QString::fromStdString(plat::Format("%d%%", v))); });
    };
    slider(0, "Slice:", &Slice, &SliceText);
    slider(1, "Opacity:", &Opacity, &OpacityText);
    grid->addWidget(new QLabel("Blending:", group), 2, 0);
    Blending = new QComboBox(group);
    Blending->addItems({"Normal", "Screen"});
    grid->addWidget(Blending, 2, 1);
    return group;
}

void TMaskProcessingControls::Show(int slice, int opacity, int blending)
{
    Slice->setValue(slice);
    Opacity->setValue(opacity);
    // QSlider sends no valueChanged when the value stays the same, as with 0 on a new slider, so
    // the texts are set here too.
    SliceText->setText(QString::fromStdString(plat::Format("%d%%", slice)));
    OpacityText->setText(QString::fromStdString(plat::Format("%d%%", opacity)));
    Blending->setCurrentIndex(blending == 1 ? 1 : 0);
}

void TMaskProcessingControls::Read(int* slice, int* opacity, int* blending) const
{
    *slice = Slice->value();
    *opacity = Opacity->value();
    *blending = Blending->currentIndex() == 1 ? 1 : 0;
}

// The view is called in either case, but the picture is put back and redrawn only for a mask that
// was applied and not kept.
void CloseMaskDialog(CImageView* view, bool applied, bool keep)
{
    if (!view)
        return;
    const bool restore = applied && !keep;
    view->RestoreView(restore, true, restore);
    if (restore && view->GetControl())
        view->GetControl()->Redraw(false);
}

// Sets the document's own flag and the one in its definition together, so that they agree, and
// marks the document as changed.
void MarkMaskKept(CImageDoc* doc, bool dem)
{
    if (!doc)
        return;
    if (dem)
        doc->HasDEMMask = doc->Definition.Characteristics.ExtraFlag1 = 1;
    else
        doc->HasBlueMarbleMask = doc->Definition.Characteristics.ExtraFlag2 = 1;
    doc->SetModifiedFlag(true);
}

// The widgets belong to parent, but the layout has no owner until the caller adds it to another
// layout.
QLayout* MakeProviderNotice(QWidget* parent, const char* before, const char* address, const char* after,
                            CXHyperLink** link)
{
    auto* notice = new QVBoxLayout;
    auto* text = new QLabel(before, parent);
    text->setWordWrap(true);
    notice->addWidget(text);
    auto* row = new QHBoxLayout;
    *link = new CXHyperLink(address, parent);
    row->addWidget(*link);
    row->addWidget(new QLabel(after, parent));
    row->addStretch(1);
    notice->addLayout(row);
    return notice;
}

// The address is built from the link's text, so the text must be set first and must not contain a
// scheme.
void SetUpProviderLink(CXHyperLink* link)
{
    constexpr CXHyperLink::COLORREF kBlue = 0xFF0000; // RGB(0, 0, 255)
    link->SetURL("https://" + link->text().toStdString());
    link->SetUnderline(1);
    link->SetColours(kBlue, kBlue, kBlue);
}
