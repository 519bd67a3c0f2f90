#pragma once
// Base of the dialogs that work on one image or animation document: bound to
// that document and its view (by default the active ones), and able to run
// unattended, disabled and shown only while its parent is. From its start to its
// end the dialog holds its document busy: no close may free it under the dialog.
#include "core/gui/StickyDlg.h"

#include <functional>
#include <memory>

namespace plat {
class Document;
class View;
} // namespace plat

class CScriptableDialog : public CStickyDlg {
    Q_OBJECT
public:
    static constexpr uintptr_t kRunTimerId = 1696;
    static constexpr uint32_t kRunTimerMs = 50;

    // How the active image or animation document and its view are found; set
    // by the subsystems that own those documents.
    using ActiveFinder = std::function<void(plat::Document** doc, plat::View** view)>;
    static void SetActiveImageFinder(ActiveFinder finder);
    static void SetActiveAnimationFinder(ActiveFinder finder);
    // Whether an image document with its view is active now.
    static bool HasActiveImage();

    explicit CScriptableDialog(int templateId = 0, QWidget* parent = nullptr);
    ~CScriptableDialog() override;

    void BindImage(plat::Document* doc, plat::View* view);
    void BindAnimation(plat::Document* doc, plat::View* view);
    void SetRunMode(int mode) { m_runMode = mode; }
    int GetRunMode() const { return m_runMode; }

    bool OnInitDialog() override;
    bool DestroyWindow() override;
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

protected:
    plat::Document* m_imageDoc = nullptr;
    plat::View* m_imageView = nullptr;
    plat::Document* m_animationDoc = nullptr;
    plat::View* m_animationView = nullptr;
    bool m_needsImage = false;
    bool m_needsAnimation = false;
    int m_runMode = 0;

private:
    struct DocumentHolds;
    std::unique_ptr<DocumentHolds> m_holds;
};
