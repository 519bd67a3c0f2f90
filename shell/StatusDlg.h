#pragma once
// A status window that tells its notify window when it is shown, hidden or
// closed, and the closing notice of the automatic-processing program.
#include "core/gui/StickyDlg.h"

#include <string>

class QTableWidget;

class CStatusDlg : public CStickyDlg {
    Q_OBJECT
public:
    static constexpr uint32_t kVisibilityMessage = plat::WM_USER + 400;

    CStatusDlg(int templateId, QWidget* parent = nullptr);
    ~CStatusDlg() override;

    void SetModeA(bool flag) override;
    void SetModeB(bool flag) override;
    void InitControls() override;
    void SetNotify(plat::HWND window)
    {
        m_notify = window;
        SetNotifyWindow(window);
    }
    // Sets a cell only when its text differs; true when it changed.
    static bool SetListItemTextIfChanged(QTableWidget* list, int item, int subItem, const std::string& text,
                                         bool update);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    plat::HWND m_notify = nullptr;
    bool m_ownModeA = false;
    bool m_ownModeB = false;
};

class CClosingDlg : public CStickyDlg {
    Q_OBJECT
public:
    explicit CClosingDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override { return false; }
};
