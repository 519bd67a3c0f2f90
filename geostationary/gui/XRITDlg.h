#pragma once
// Base of every dialog that works on the received xRIT segments of one
// mission: the mission's catalogue scans the data folder, the dialog shows
// what was found as a tree of services, data sets, days and times, and the
// chosen time's preview with its overlay and the position under the mouse.
// A derived dialog makes the controls and tells the base which control plays
// which role; a role left empty is skipped.
//
// The scan runs on a worker thread, so the window stays alive: the status
// text counts the files met, "Stop" ends the scan, and what the scan passed
// over is listed in the status text's tool tip.
#include "controls/Popup.h"
#include "core/gui/StickyDlg.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CAvailableData;
class CAvailableDataProduct;
class CAvailableDataService;
class CAvailableDataSubType;
class CAvailableDataTime;
class CNavigation;
class COSTRELImageControl;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class CXRITDlg : public CStickyDlg {
    Q_OBJECT
public:
    static constexpr uint32_t kRefreshMessage = plat::WM_USER + 700;

    // Owns the catalogue from now on.
    CXRITDlg(CAvailableData* catalogue, int templateId, QWidget* parent);
    ~CXRITDlg() override;

    void SetDataFolder(const std::string& folder);
    std::string GetDataFolder() const;

    void InitControls() override;
    void UpdateControlStates() override;
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

    virtual bool FindProduct();
    // A derived dialog's step after every selection in the tree (and after a refresh).
    virtual void OnTimeSelected() {}
    bool SelectTime(QTreeWidgetItem* item);
    // Starts the scan; the tree is rebuilt when it ends.
    void Refresh(bool keepSelection);
    void RequestRefresh();
    void BrowseDataFolder(const std::string& caption, const std::string& instructions);
    void OnTreeSelChanged();
    void UpdatePosition();
    void OnShowOverlays();
    bool ShowPreview(CAvailableDataProduct* product);
    void DeleteNavigation();
    void OnDestroy();

    bool IsRefreshing() const { return m_refreshing; }
    // The catalogue's scan is still going on (its tree is not built before it ends).
    bool IsScanRunning() const { return m_scan.joinable() && !m_scanDone; }
    // Lets the window system run until the scan in hand has ended and the
    // tree is rebuilt (for callers that need the result at once).
    void WaitForRefresh();
    CAvailableData* GetCatalogue() const { return m_catalogue.get(); }
    bool IsProductFound() const { return m_productFound; }
    CAvailableDataService* GetSelectedService() const { return m_selectedService; }
    CAvailableDataSubType* GetSelectedSubType() const { return m_selectedSubType; }
    CAvailableDataTime* GetSelectedTime() const { return m_selectedTime; }
    CAvailableDataProduct* GetSelectedProduct() const { return m_selectedProduct; }
    QTreeWidgetItem* GetSelectedItem() const { return m_selectedItem; }
    CNavigation* GetPreviewNavigation() const { return m_previewNavigation.get(); }
    QTreeWidget* GetTree() const { return m_tree; }
    QLabel* GetStatusText() const { return m_statusText; }
    QLabel* GetPositionText() const { return m_positionText; }
    QPushButton* GetRefreshButton() const { return m_refreshButton; }
    COSTRELImageControl* GetPreview() const { return m_preview; }
    QLineEdit* GetColumnEdit() const { return m_columnEdit; }
    QLineEdit* GetLineEdit() const { return m_lineEdit; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }

protected:
    QTreeWidgetItem* FindOrInsertItem(QTreeWidgetItem* parent, const std::string& text, void* dataA,
                                      void* dataB, void* dataC);
    // The display offset of the time labels: the local bias with "Time display" 2.
    int64_t DisplayOffset() const;

    // Roles.
    std::string* m_dataFolder = nullptr;
    int* m_overlayFlag = nullptr;
    QLineEdit* m_folderEdit = nullptr;
    QPushButton* m_chooseButton = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_statusText = nullptr;
    QWidget* m_firstPlaceholder = nullptr;
    QWidget* m_secondPlaceholder = nullptr;
    QLineEdit* m_columnEdit = nullptr;
    QLineEdit* m_lineEdit = nullptr;
    QLabel* m_positionText = nullptr;
    COSTRELImageControl* m_preview = nullptr;

private:
    void FinishRefresh();
    // Ends a running scan and waits for its thread.
    void StopScan();
    void OnScanProgress();
    // The texts from the item up to its top-level ancestor (item first).
    static std::vector<std::string> ItemPath(QTreeWidgetItem* item);
    void SaveSelection();
    void ReadSavedSelection();

    std::unique_ptr<CAvailableData> m_catalogue;
    CToolTipManager m_toolTips;
    bool m_refreshing = false;
    bool m_productFound = false;
    QTreeWidgetItem* m_selectedItem = nullptr;
    CAvailableDataService* m_selectedService = nullptr;
    CAvailableDataSubType* m_selectedSubType = nullptr;
    CAvailableDataTime* m_selectedTime = nullptr;
    CAvailableDataProduct* m_selectedProduct = nullptr;
    std::unique_ptr<CNavigation> m_previewNavigation;
    bool m_treeStyleSet = false;

    // The scan in hand.
    std::thread m_scan;
    bool m_scanAnswer = false;
    std::atomic<bool> m_scanDone{false};
    // Stop was pressed during the running scan.
    bool m_stopAsked = false;
    bool m_keepSelection = false;
    std::vector<std::string> m_selectionPath;
    QTimer* m_progressTimer = nullptr;
    // The selection of the last time the dialog was open (item first).
    std::vector<std::string> m_savedSelection;
};
