#pragma once
// The image-processing tool windows the main frame owns for its whole life:
// the enhance dialog and the palette key. The frame tells them about its
// commands and about every change of the active view.
#include <functional>
#include <memory>

class CEnhanceDlg;
class CKeyDlg;
class IEnhanceView;
class QWidget;

namespace plat {
class View;
}

class CImageToolWindows {
public:
    // switchPaletteKey: turns the application's palette-key switch on or off.
    CImageToolWindows(QWidget* frame, std::function<void(bool)> switchPaletteKey);
    ~CImageToolWindows();

    // An image document of at least 8 bits, not a chart, classification or
    // product, with neither a formula palette nor a colour table.
    static bool CanEnhance(plat::View* view);
    // An image document with a formula palette or a colour table, or an animation that keeps
    // its frames' palette: the key has a palette to show.
    static bool HasKey(plat::View* view);

    // "&Enhance...": opens the window for the active image view, or brings it forward.
    void OnEnhance(plat::View* active);
    // The palette-key switch was turned on or off.
    void OnPaletteKey(bool on, plat::View* active);
    // The enhance window follows an image it can enhance (sameCheck handed on) or closes; an
    // open key follows a view with a key or closes; a closed one opens for a key when the
    // palette-key switch is on.
    void OnActiveViewChanged(plat::View* active, bool paletteKeyOn, bool sameCheck = true);
    // Opens the key for the view, or brings it forward.
    void ShowKey(plat::View* active);
    void CloseKey();
    // The last document closed, the main window closes, or the palettes
    // manager opens: the enhance window goes.
    void CloseEnhance();

    // Each window is made when first needed: few sessions use them, and making them slowed every start.
    CEnhanceDlg* GetEnhanceDlg() const;
    CKeyDlg* GetKeyDlg() const;

private:
    // The key shows the view's image or animation.
    bool AttachKey(plat::View* view);
    // Made and open; neither makes the window.
    bool EnhanceShown() const;
    bool KeyShown() const;

    QWidget* m_frame;
    std::function<void(bool)> m_switchPaletteKey;
    mutable std::unique_ptr<CEnhanceDlg> m_enhance;
    mutable std::unique_ptr<CKeyDlg> m_key;
};
