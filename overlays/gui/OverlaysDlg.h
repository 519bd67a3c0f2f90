#pragma once
// "Overlay settings": one overlay set's switch, its major and minor grids and
// its ordered list of map overlays. The dialog edits a copy: the caller's set
// changes only on OK, so Cancel also undoes a confirmed reset.
#include "core/gui/StickyDlg.h"

#include <memory>
#include <string>

class COverlays;
class COverlaysListCtrl;
class CColourPicker;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

class COverlaysDlg : public CStickyDlg {
    Q_OBJECT
public:
    explicit COverlaysDlg(QWidget* parent = nullptr);
    ~COverlaysDlg() override;

    // The set to edit (kept by the caller) and what "Reset to defaults..."
    // restores (the factory set when none); both resets keep the edited set's folder.
    void SetOverlays(COverlays* edited, const COverlays* defaults = nullptr);
    COverlays* GetOverlays() const { return m_edited; }
    void SetTitle(const std::string& title);
    void ShowResetToDefaults(bool show);
    void ShowSaveAsDefaults(bool show);
    // The caller's set becomes the user's default overlays (registry);
    // false without an edited set or when writing fails.
    bool SaveAsDefaults();

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;
    void OnOK() override;

    // Commands, as the buttons and the list's menu run them.
    void OnAddOverlay(bool below = false);
    void OnDeleteOverlay();
    void OnMove(int offset);
    void OnResetToDefaults();
    void OnResetToFactoryDefaults();
    void OnSaveAsDefaults();

    // The working copy the controls show (the caller's set changes on OK).
    const COverlays& Working() const { return *m_working; }
    QCheckBox* CreateCheck() const { return m_create; }
    QCheckBox* MajorCheck() const { return m_major; }
    QCheckBox* MinorCheck() const { return m_minor; }
    QComboBox* MajorSpacing() const { return m_majorSpacing; }
    QComboBox* MinorSpacing() const { return m_minorSpacing; }
    CColourPicker* MajorColour() const { return m_majorColour; }
    CColourPicker* MinorColour() const { return m_minorColour; }
    QComboBox* MajorStyle() const { return m_majorStyle; }
    QComboBox* MinorStyle() const { return m_minorStyle; }
    QComboBox* MajorWidth() const { return m_majorWidth; }
    QComboBox* MinorWidth() const { return m_minorWidth; }
    COverlaysListCtrl* List() const { return m_list; }
    QPushButton* Button(int id) const;
    QLabel* MissingNote() const { return m_missingNote; }

    enum : int {
        idAdd = 1008,
        idDelete = 1009,
        idToTop = 1020,
        idUp = 1010,
        idDown = 1011,
        idToBottom = 1022,
        idFactory = 1019,
        idResetDefaults = 1012,
        idSaveDefaults = 1013,
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowListMenu(const QPoint& at);
    void UpdateMissingNote();

    std::string m_title;
    COverlays* m_edited = nullptr;
    std::unique_ptr<COverlays> m_working;
    std::unique_ptr<COverlays> m_defaults;
    std::unique_ptr<COverlays> m_factory;
    bool m_showResetDefaults = false;
    bool m_showSaveDefaults = false;
    bool m_notifications = true;

    QCheckBox* m_create = nullptr;
    QCheckBox* m_major = nullptr;
    QCheckBox* m_minor = nullptr;
    QComboBox* m_majorSpacing = nullptr;
    QComboBox* m_minorSpacing = nullptr;
    CColourPicker* m_majorColour = nullptr;
    CColourPicker* m_minorColour = nullptr;
    QComboBox* m_majorStyle = nullptr;
    QComboBox* m_minorStyle = nullptr;
    QComboBox* m_majorWidth = nullptr;
    QComboBox* m_minorWidth = nullptr;
    QLabel* m_labels[4] = {};
    COverlaysListCtrl* m_list = nullptr;
    QLabel* m_missingNote = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_toTop = nullptr;
    QPushButton* m_up = nullptr;
    QPushButton* m_down = nullptr;
    QPushButton* m_toBottom = nullptr;
    QPushButton* m_factoryButton = nullptr;
    QPushButton* m_resetDefaults = nullptr;
    QPushButton* m_saveDefaults = nullptr;
};

// The text a minor spacing shows in its list: "%.2f" less one trailing "0", then "°".
std::string FormatMinorSpacing(double spacing);
