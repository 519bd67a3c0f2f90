#pragma once
#include <string>

class CImageDoc;
class CTiledImage;

// What the enhance dialog needs of an image view. The image view lives above
// image processing and implements this.
class IEnhanceView {
public:
    virtual ~IEnhanceView() = default;
    virtual CImageDoc* GetEnhanceDocument() = 0;
    // The image the enhancement reads (the view's source) and the one it writes.
    virtual CTiledImage* GetEnhanceSource() = 0;
    virtual CTiledImage* GetEnhanceTarget() = 0;
    // Asks whether the operation may destroy an applied mask; true when there is none.
    virtual bool ConfirmEnhanceMaskRemoval(const std::string& operation, bool restore) = 0;
    virtual bool HasStoredView() = 0;
    virtual bool StoreView(bool large) = 0;
    virtual bool RestoreView(bool restore, bool release, bool redraw) = 0;
    // Drops the stored copy without restoring it.
    virtual void DiscardStoredView() = 0;
    virtual void SetImageRedraw(bool on) = 0;
    virtual void RedrawImage() = 0;
    // The value the view's pixel information gives for a pixel whose plane
    // holds the level; false when it is not valid.
    virtual bool GetLevelValue(int plane, int level, int* value) = 0;
    // The status pane's text while the dialog works; empty gives it back to "Idle".
    virtual void ShowEnhanceStatus(const std::string& text) = 0;
};
