#pragma once
// The program's own folder browser "Path selection": the mounted file systems
// and "Network" at the top, each level filled when it is opened, a new folder
// made below the selected one, and the dialog opening on a given folder.
#include "core/gui/StickyDlg.h"
#include "core/gui/TCImageList.h"

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class CShellItemCache;
struct TMountPoint;

// The small window without caption shown while the network is searched.
class CEnumeratingNetworkDlg : public plat::Dialog {
    Q_OBJECT
public:
    explicit CEnumeratingNetworkDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    QLabel* IconControl() const { return m_icon; }

private:
    QLabel* m_icon;
};

// "New folder": asks for the name of a folder to make.
class CNewFolderDlg : public CStickyDlg {
    Q_OBJECT
public:
    explicit CNewFolderDlg(QWidget* parent = nullptr);
    void SetTitle(const std::string& text) { m_title = text; }
    void SetOKText(const std::string& text);
    void SetCancelText(const std::string& text);
    void SetIllegalNameMessage(const std::string& text) { m_illegalName = text; }
    const std::string& GetTitle() const { return m_title; }
    const std::string& GetOKText() const { return m_okText; }
    const std::string& GetCancelText() const { return m_cancelText; }
    const std::string& GetIllegalNameMessage() const { return m_illegalName; }

    // Data exchange texts.
    std::string m_folderName;
    std::string m_prompt = "Please enter the name of the new folder.";

    // A name that stays inside the folder it is made in.
    static bool IsLegalFolderName(const std::string& name);

    void InitControls() override;
    void DoDataExchange(plat::DataExchange& dx) override;
    void OnOK() override;
    QLineEdit* NameEdit() const { return m_edit; }

private:
    std::string m_title, m_okText, m_cancelText;
    std::string m_illegalName = "The folder name contains illegal characters.";
    QLabel* m_promptLabel;
    QLineEdit* m_edit;
    QPushButton *m_ok, *m_cancel;
};

class CPathDlg : public CStickyDlg, public IFolderSelection {
    Q_OBJECT
public:
    // Posted to itself to open the tree along the path once the window exists.
    static constexpr uint32_t kSelectPathMessage = plat::WM_USER + 1000;
    // Tree images: a strip of kImageCount square images, magenta transparent;
    // a drive's image is its drive kind (2 to 6).
    enum : int { kImageNetwork = 7, kImageComputer = 9, kImageFolder = 10 };
    static constexpr int kImageCount = 15;
    static constexpr int kImageSize = 17;
    static constexpr uint32_t kImageMask = 0xFF00FF;

    explicit CPathDlg(QWidget* parent = nullptr);
    ~CPathDlg() override;

    void SetTitle(const std::string& text) { m_title = text; }
    void SetInstructions(const std::string& text);
    void SetPath(const std::string& path) { m_path = path; }
    const std::string& GetPath() const { return m_path; }
    // The application's cache, so that what is found on the network outlives
    // the dialog; a cache the dialog made for itself is freed first.
    void SetShellItemCache(CShellItemCache* cache);
    CShellItemCache* GetShellItemCache() const { return m_cache; }
    void SetStickyKey(plat::HKEY root, const std::string& keyPath)
    {
        m_stickyRoot = root;
        m_stickyKey = keyPath;
    }
    void SetNewFolderTitle(const std::string& text) { m_newFolderTitle = text; }
    void SetOKText(const std::string& text);
    void SetCancelText(const std::string& text);
    void SetNewFolderText(const std::string& text);
    void SetNewFolderPrompt(const std::string& text) { m_newFolderPrompt = text; }
    void SetIllegalNameMessage(const std::string& text) { m_illegalName = text; }
    // The mount table read for the top of the tree (tests give their own).
    void SetMountTable(const std::string& path) { m_mountTable = path; }

    int RunModal() override { return DoModal(); }
    std::string GetChosenFolder() const override { return m_path; }

    void InitControls() override;
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
    void OnOK() override;
    void OnCancel() override;
    bool DestroyWindow() override;

    // Opens the tree along the path and selects its last folder.
    void SelectPath(const std::string& path);
    // The folder of an item: its names from the top joined by '/'.
    std::string GetFullPath(QTreeWidgetItem* item) const;
    void OnNewFolder();
    // Fills the item's children when it has none yet.
    void ExpandItem(QTreeWidgetItem* item);

    QTreeWidget* Tree() const { return m_tree; }
    const CTCImageList& TreeImages() const { return m_images; }
    QPushButton* OKButton() const { return m_ok; }
    QPushButton* NewFolderButton() const { return m_newFolder; }
    // Run in place of the "New folder" dialog's modal loop (tests).
    void SetNewFolderRunner(std::function<int(CNewFolderDlg&)> runner) { m_newFolderRunner = std::move(runner); }

    // The short (8.3) alias that a Windows file system gives a long name, for
    // paths written with short names; siblings decide the ~N number.
    static std::string ShortNameOf(const std::string& name, const std::vector<std::string>& siblings);

private:
    QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const std::string& text, int image, const std::string& name,
                             bool children);
    void OnSelectionChanged();
    void FreeOwnedCache();
    void LoadImages();
    void ShowWaitDialog();
    void EndWaitDialog();
    static int ImageOf(QTreeWidgetItem* item);
    static std::string NameOf(QTreeWidgetItem* item);

    std::string m_title, m_instructions, m_path, m_newFolderTitle, m_okText, m_cancelText, m_newFolderText;
    std::string m_newFolderPrompt = "Please enter the name of the new folder.";
    std::string m_illegalName = "The folder name contains illegal characters.";
    std::string m_mountTable = "/proc/mounts";
    plat::HKEY m_stickyRoot = nullptr;
    std::string m_stickyKey;
    QLabel* m_instructionsLabel;
    QTreeWidget* m_tree;
    CTCImageList m_images;
    QPushButton *m_newFolder, *m_ok, *m_cancel;
    CEnumeratingNetworkDlg* m_waitDlg;
    CShellItemCache* m_cache = nullptr;
    bool m_ownsCache = false;
    std::function<int(CNewFolderDlg&)> m_newFolderRunner;
};
