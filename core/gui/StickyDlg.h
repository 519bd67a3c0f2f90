#pragma once
// Placement memory of dialogs: one registry key per dialog under
// "Software\Brellin\Zelk\Sticky things" holds where the user left it (and how
// large, for resizable dialogs), next to the dialog's remembered choices.
#include "core/gui/SettingsDlg.h"
#include "platform/base/Registry.h"
#include "platform/gui/Window.h"

#include <QPointer>
#include <string>

class QWidget;

inline constexpr const char* kStickyThingsKey = "Software\\Brellin\\Zelk\\Sticky things";

class CStickyPlacement {
public:
    void SetWindow(QWidget* window) { m_window = window; }
    QWidget* GetWindow() const { return m_window; }
    void SetKey(plat::HKEY root, const std::string& keyPath)
    {
        m_root = root;
        m_keyPath = keyPath;
    }
    plat::HKEY GetRoot() const { return m_root; }
    const std::string& GetKeyPath() const { return m_keyPath; }
    void SetRemember(bool on) { m_remember = on; }
    bool GetRemember() const { return m_remember; }
    void SetResizable(bool on) { m_resizable = on; }
    bool GetResizable() const { return m_resizable; }
    void SetShowCommand(bool on) { m_showCommand = on; }
    bool GetShowCommand() const { return m_showCommand; }
    void SetFixedWidth(bool on) { m_fixedWidth = on; }
    bool GetFixedWidth() const { return m_fixedWidth; }
    void SetFixedHeight(bool on) { m_fixedHeight = on; }
    bool GetFixedHeight() const { return m_fixedHeight; }

    void Restore();
    // The last Restore placed the window where the user left it.
    bool GetRestored() const { return m_restored; }
    bool Read();
    bool ApplyRect(plat::WinRect* rect, int showCommand);
    bool Save();
    bool DeleteStored();
    bool DeleteAllStored();

    // Growth of the client area against the size the controls are laid out for.
    void GetGrowth(int clientWidth, int clientHeight, int* dx, int* dy) const;
    void SetLaidOutSize(int width, int height)
    {
        m_clientWidth = width;
        m_clientHeight = height;
        m_clientKnown = true;
    }
    bool GetDesignedSize(int* width, int* height) const;
    // The normal (restored) rectangle and show command (1 normal, 2 minimised, 3 maximised).
    bool GetNormalPlacement(plat::WinRect* rect, int* showCommand) const;

private:
    QWidget* m_window = nullptr;
    plat::HKEY m_root = nullptr;
    std::string m_keyPath;
    bool m_remember = false;
    bool m_resizable = false;
    bool m_showCommand = false;
    bool m_fixedWidth = false;
    bool m_fixedHeight = false;
    int m_designedWidth = 0;
    int m_designedHeight = 0;
    int m_clientWidth = 0;
    int m_clientHeight = 0;
    bool m_designedKnown = false;
    bool m_clientKnown = false;
    bool m_restored = false;
};

class CStickyDlg : public CSettingsDlg {
    Q_OBJECT
public:
    explicit CStickyDlg(int templateId = 0, QWidget* parent = nullptr);
    ~CStickyDlg() override;

    void SetStickyKey(plat::HKEY root, const std::string& keyPath) { m_placement.SetKey(root, keyPath); }
    const std::string& GetStickyKey() const { return m_placement.GetKeyPath(); }
    plat::HKEY GetStickyRoot() const { return m_placement.GetRoot(); }
    void SetRemember(bool on) { m_placement.SetRemember(on); }
    bool GetRemember() const { return m_placement.GetRemember(); }
    void SetResizable(bool on) { m_placement.SetResizable(on); }
    bool GetResizable() const { return m_placement.GetResizable(); }
    void SetFixedWidth(bool on) { m_placement.SetFixedWidth(on); }
    bool GetFixedWidth() const { return m_placement.GetFixedWidth(); }
    void SetFixedHeight(bool on) { m_placement.SetFixedHeight(on); }
    bool GetFixedHeight() const { return m_placement.GetFixedHeight(); }
    CStickyPlacement& Placement() { return m_placement; }

    void InitControls() override;
    virtual void OnSizeDelta(int dx, int dy);
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

    void setVisible(bool visible) override;

protected:
    // How the window follows the top-level window of its parent: HideWithParent
    // never lets it show while that is hidden or minimised and brings it back
    // with it; ShowWithParent also shows it whenever that is showing.
    enum class ParentLink { None, HideWithParent, ShowWithParent };
    void SetParentLink(ParentLink link);
    bool ParentShowing() const;

    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void OnSize(int clientWidth, int clientHeight);

private:
    CStickyPlacement m_placement;
    ParentLink m_parentLink = ParentLink::None;
    QPointer<QWidget> m_watchedParent;
};

// A modal settings dialog: values go into the controls when it opens and come
// back when the user confirms.
class CModalSettingsDlg : public CStickyDlg {
    Q_OBJECT
public:
    explicit CModalSettingsDlg(int templateId = 0, QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnOK() override;
};
