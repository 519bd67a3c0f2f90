#pragma once
// Base of every settings dialog and tab page: the order in which controls are
// filled and read back, the hooks that enable and disable controls, and the
// checks of numbers, addresses, ports and folders typed by the user.
#include "platform/gui/Dialog.h"

#include <QImage>
#include <QPixmap>
#include <string>
#include <vector>

class QLineEdit;
class QSpinBox;

// Images of the given width cut side by side from a bitmap, magenta made
// transparent; a height of 0 takes the bitmap's height.
bool CutMaskedImages(const QImage& bitmap, int width, int height, std::vector<QPixmap>* out);

// What ChooseFolder needs of a folder selection dialog: run it modally and
// give the folder chosen.
class IFolderSelection {
public:
    virtual ~IFolderSelection() = default;
    virtual int RunModal() = 0;
    virtual std::string GetChosenFolder() const = 0;
};

class CSettingsDlg : public plat::Dialog {
    Q_OBJECT
public:
    // Message posted to the notify window, lParam the dialog's window handle.
    static constexpr uint32_t kNotifyMessage = plat::WM_USER + 300;

    explicit CSettingsDlg(int templateId = 0, QWidget* parent = nullptr);
    ~CSettingsDlg() override;

    virtual void SetModeA(bool flag);
    virtual void SetModeB(bool flag);
    virtual void TransferToControls();
    virtual bool TransferFromControls();
    virtual void InitControls() {}
    virtual void UpdateControlStates() {}
    virtual void NotifyOwner();

    bool OnInitDialog() override;

    void SetNotifyWindow(plat::HWND window) { m_notifyWindow = window; }
    // An empty folder keeps the one already set, else gives the temporary folder.
    void SetFolder(const std::string& folder);
    const std::string& GetFolder() const { return m_folder; }
    bool GetModeA() const { return m_modeA; }
    bool GetModeB() const { return m_modeB; }
    int GetTemplateId() const { return m_templateId; }

    bool ValidateIntText(std::string* text, int minimum, int maximum, const std::string& warningFormat,
                         const std::string& displayFormat, int* result, QLineEdit* edit);
    bool ValidateDoubleText(std::string* text, double minimum, double maximum,
                            const std::string& warningFormat, const std::string& displayFormat,
                            double* result, QLineEdit* edit);
    bool ValidateSpinEdit(QLineEdit* edit, QSpinBox* spin, const std::string& warningFormat,
                          const std::string& displayFormat, int* result);
    bool ValidateIPAddress(std::string* text, bool multicast, const std::string& warning, QLineEdit* edit);
    bool ValidatePort(std::string* text, const std::string& warningFormat, int* result, QLineEdit* edit);
    bool ChooseFolder(IFolderSelection* dialog, std::string* folder, bool refuseSystemFolders, bool mayDelete,
                      bool mayOverwrite);
    // Repaints the edit and static children. The configuration's tab pages
    // need not call it when their background is painted: every child paints
    // after its parent's background, so erasing a page never blanks them.
    void RedrawControls(bool updateNow);
    // The state images of check boxes in list controls (15 x 14 pixels) and an
    // optional strip of 7-pixel images, cut from bitmaps with magenta as the
    // transparent colour. Either list may be null.
    static bool CreateCheckImageLists(const QImage& checkBitmap, std::vector<QPixmap>* checkImages,
                                      const QImage& stripBitmap, std::vector<QPixmap>* stripImages);
    // The same from the program's bitmap resources.
    static bool CreateCheckImageLists(const std::string& checkResource, std::vector<QPixmap>* checkImages,
                                      const std::string& stripResource, std::vector<QPixmap>* stripImages);
    // Loads a bitmap resource (a Qt resource, ":/..."); the bitmap is left
    // as it was when there is no such resource or it holds no picture.
    static bool LoadBitmap(const std::string& resource, QImage* bitmap);
    // Draws the clear, ticked and mixed check boxes of the visual style over
    // a bitmap of check images (magenta transparent); false when there is no
    // visual style. The themed controls, which sit above these dialogs, set it.
    using ThemedCheckImages = bool (*)(const QImage& checkBitmap, QImage* result);
    static void SetThemedCheckImages(ThemedCheckImages draw);
    // Moves a child by the given amounts (for OnSizeDelta overrides).
    static void MoveControl(QWidget* control, int dx, int dy, bool repaint = true);
    // A dialog that exists and is shown to the user.
    bool IsShown() const;

private:
    int m_templateId;
    std::string m_folder;
    plat::HWND m_notifyWindow = nullptr;
    bool m_modeA = false;
    bool m_modeB = false;
};
