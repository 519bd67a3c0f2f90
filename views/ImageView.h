#pragma once
// The view of an image document: hosts the image control that holds the
// document's source and view images, loads the tile files into it, keeps its
// display options in step with the settings and the document's view state,
// answers the update hints and feeds the read-outs bar.
#include "documents/ImageDoc.h"
#include "platform/gui/DocView.h"
#include "shell/ReadoutsBar.h"

#include <string>

class COSTRELImageControl;
class CReadoutsDialogBar;

class CImageView : public plat::View, public IImageDocumentView, public CPlaneView {
    Q_OBJECT
public:
    // Update hints of image views.
    enum Hint : intptr_t {
        hintStationDisplay = 1,
        hintRedrawAll = 2,
        hintSeriesChanged = 3,
        hintLightningChanged = 4,
        hintSeriesAndLightning = 5,
        hintReloaded = 6,
        hintMouseMode = 12,
        hintAutoOverlay = 13,
        hintAutoStation = 14,
        hintPointsVisible = 15,
        hintTracksVisible = 16,
        hintRangeRingsVisible = 17,
        hintLegendsVisible = 18,
        hintLightningVisible = 19,
        hintConfiguration = 20,
        hintStationMoved = 27,
    };
    static constexpr double kMinMagnification = 0.0625, kMaxMagnification = 16.0;
    static constexpr plat::COLORREF kBackground = 0x404040;

    CImageView();
    ~CImageView() override;

    CImageDoc* GetDocument() const;
    COSTRELImageControl* GetControl() const { return m_control; }
    // With a document, its first image view; without, the active image view of the main frame.
    static CImageView* FindImageView(plat::Document* document, plat::MDIFrame* mainFrame = nullptr);

    void OnInitialUpdate() override;
    void OnUpdate(plat::View* sender, intptr_t hint, void* hintObject) override;
    // The view becomes (or stops being) the active view of the main frame.
    void OnActivateView(bool activate);

    bool LoadImages();
    void ApplyEnhancement(int planeView);
    bool ResetToOriginal(bool clearMasks, bool redraw);
    void RebuildFromSource(bool redraw);
    bool ConfirmMaskRemoval(const std::string& operation, bool reset, bool clearMasks, bool redraw);
    // Refreshes the information strip of the view's child frame.
    void RefreshInfoWindow();

    // ---- Read-outs
    // (-1, -1): no point under the mouse.
    void UpdateReadouts(int x, int y);
    void ShowMagnificationReadout();
    std::string GetMagnificationText() const;
    std::string GetImageSizeText() const;
    bool IsReadoutView() const;
    int GetReadoutX() const { return m_readoutX; }
    int GetReadoutY() const { return m_readoutY; }

    // ---- IImageDocumentView
    bool SaveDataImage(const std::string& path, std::string* error) override;
    bool SaveViewImage(const std::string& path, std::string* error) override;

    // ---- CPlaneView
    int GetDisplayedPlane() const override;
    void SetDisplayedPlane(int plane) override;
    void SetModifiedFlag() override;
    bool ConfirmMaskRemoval(const std::string& operation) override
    {
        return ConfirmMaskRemoval(operation, true, true, true);
    }
    void RebuildView() override { ApplyEnhancement(-1); }

    bool m_keepDrawnOnResize = false;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    CReadoutsDialogBar* ReadoutsBar() const;
    void TakeOverReadouts();
    void ApplySettingsToControl();

    COSTRELImageControl* m_control = nullptr;
    int m_readoutX = -1, m_readoutY = -1;
    bool m_quietOpen = false;
};
