#pragma once
// The steps the mask dialogs share when they apply a mask to the active
// image: the existing-mask question, the undo copy, the widening of a grey
// view, the run with its progress, and the restoring after a failure.
#include "documents/TiledImageProcessor.h"

#include <functional>
#include <string>

class CImageDoc;
class CImageView;
class CProgressDlg;
class CTiledImage;
class CXHyperLink;
class QComboBox;
class QGroupBox;
class QLabel;
class QLayout;
class QSlider;
class QWidget;

struct TMaskDialogState {
    bool Applied = false, OverlayChosen = false, ReplaceChosen = false;
};

struct TMaskApplication {
    const char* MaskName = "DEM"; // in the question and the error message
    std::string MissingDataSet;   // the reason not to start, when there is one
    int Slice = 100;
    int RunMode = 0; // 1: unattended, no boxes
    std::string* FailureText = nullptr; // receives why it failed, boxes or not
    // Runs the processor; answers its result, its error text and whether it was cancelled.
    std::function<bool(CTiledImage* view, CTiledImage* data,
                       CTiledImageProgressDlgProgressNotification* progress, std::string* error,
                       bool* cancelled)>
        Run;
    std::function<void(CProgressDlg&)> ProgressHook;
};

bool ApplyMaskToView(QWidget* dialog, CImageDoc* doc, CImageView* view, TMaskDialogState* state,
                     const TMaskApplication& a);
// Positions of the view's pixels for the workers; the view's look-up keeps
// caches of its own, so one worker at a time.
std::function<bool(int, int, double*, double*)> SerialPositions(CImageView* view);

// The "Image processing" group of the mask dialogs: slice and opacity sliders
// (0..100 %) with their labels and the blending list.
struct TMaskProcessingControls {
    QSlider *Slice = nullptr, *Opacity = nullptr;
    QLabel *SliceText = nullptr, *OpacityText = nullptr;
    QComboBox* Blending = nullptr;

    QGroupBox* Create(QWidget* owner);
    void Show(int slice, int opacity, int blending);
    void Read(int* slice, int* opacity, int* blending) const;
};

// Closing a mask dialog: OK keeps the image as it is, Cancel brings back the
// image from before the first application; the undo copy goes either way.
void CloseMaskDialog(CImageView* view, bool applied, bool keep);

// Marks a kept mask on the document and in its definition, whose copy is what a save writes
// and what a reprojection carries over.
void MarkMaskKept(CImageDoc* doc, bool dem);

// The data provider's notice: the text, the provider's address as a link
// (opened as a secure web address, always underlined, blue in every state) and
// the closing words. The link is set up by SetUpProviderLink once the dialog
// initialises.
QLayout* MakeProviderNotice(QWidget* parent, const char* before, const char* address, const char* after,
                            CXHyperLink** link);
void SetUpProviderLink(CXHyperLink* link);
