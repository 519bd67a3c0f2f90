#pragma once
// The open and save dialog of every document-related file choice: a Qt file
// dialog (not the desktop's own, which takes no side pane) widened by a pane
// that shows the details and a small picture of the selected image (".qim")
// or animation (".qam") document.
#include "platform/gui/Dialog.h"

#include <QFileDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QImage;
class QLabel;

// Open-dialog flags that change what the dialog does.
enum : uint32_t {
    OFN_OVERWRITEPROMPT = 0x2,
    OFN_ALLOWMULTISELECT = 0x200,
    OFN_FILEMUSTEXIST = 0x1000,
};

// What the preview shows of one document.
struct TDocumentDetails {
    int64_t acquisitionTime = 0;   // seconds since 1970, UTC
    int64_t storedOffset = 0;      // local offset stored with the document, seconds
    bool sizeKnown = false;
    int width = 0, height = 0;
    uint64_t storage = 0;          // bytes of the document and its side files
    std::string satellite, format, type;
    // Plane descriptions: one for a single-plane image, else red, green, blue.
    std::vector<std::string> planes;
    std::string previewFile;       // the view tile file or the animation's frame data
    bool animation = false;
};

// Reads documents for the preview. The document classes implement it; without
// one the pane shows the file's own date and size.
class IDocumentDetailsReader {
public:
    virtual ~IDocumentDetailsReader() = default;
    virtual bool ReadDetails(const std::string& path, TDocumentDetails* details) = 0;
    // A picture of at most maxWidth x maxHeight pixels of the preview file.
    virtual bool LoadPreview(const std::string& file, bool animation, const std::string& workFolder, int maxWidth,
                             int maxHeight, QImage* picture) = 0;
};

// The widget that previews an animation document: the player, showing the first
// frame of the animation's frame data file. The player lives above this library, so
// the program installs a factory for it; without one an animation shows a still
// picture of its first frame.
class IAnimationPreview {
public:
    // On the window's thread: whether the first frame is shown, and the frame's own size.
    using Done = std::function<void(bool shown, int width, int height)>;
    virtual ~IAnimationPreview() = default;
    virtual QWidget* Widget() = 0;
    // Starts loading the first frame of a frame data file, with temporary files in workFolder,
    // and returns at once; done follows unless Close or End comes first.
    virtual void Open(const std::string& frameFile, const std::string& workFolder, Done done) = 0;
    // Lets the frame shown go, and abandons a load under way.
    virtual void Close() = 0;
    // As Close. A load under way is never waited for: it ends by itself at its next step and
    // removes what it made.
    virtual void End() = 0;
};
using AnimationPreviewFactory = std::unique_ptr<IAnimationPreview> (*)(QWidget* parent);

// "%.1f bytes", or KB, MB, GB, TB dividing by 1024 while at least 1024.
std::string FormatStorageSize(uint64_t bytes);
// The date and time texts of an instant in time mode 0 (UTC), 1 (the stored
// offset) or 2 (the computer's current offset).
void FormatDetailsTime(int64_t utc, int timeMode, int64_t storedOffset, std::string* date, std::string* time);

class CFileInformationDlg : public plat::Dialog {
    Q_OBJECT
public:
    explicit CFileInformationDlg(QWidget* parent = nullptr);
    ~CFileInformationDlg() override;

    void SetPreviewFolder(const std::string& folder);
    const std::string& GetPreviewFolder() const { return m_previewFolder; }
    void SetStickyKey(const std::string& key) { m_stickyKey = key; }
    const std::string& GetStickyKey() const { return m_stickyKey; }
    void SetSizeKnown(bool known) { m_sizeKnown = known; }
    void ShowDetails(bool show);
    void SetPreviewFile(const std::string& path, bool animation);
    void UpdatePreview();
    void ClearPreview();
    void SetDetails(const TDocumentDetails& details, int timeMode, bool openDocument);

    bool OnInitDialog() override;
    bool DestroyWindow() override;

    // The texts shown: date, time, size, storage, satellite, format, type,
    // single plane, red, green, blue.
    std::string m_texts[11];
    QLabel* ValueLabel(int index) const { return m_values[index]; }
    QLabel* LabelOf(int index) const { return m_labels[index]; }
    QLabel* NotAvailable() const { return m_notAvailable; }
    QLabel* Picture() const { return m_picture; }
    // The animation preview widget; null when no factory was installed.
    QWidget* AnimationPreview() const { return m_animationPreview ? m_animationPreview->Widget() : nullptr; }
    QCheckBox* PreviewBox() const { return m_preview; }
    const std::string& GetPreviewFile() const { return m_previewFile; }
    // Whether the player is still loading the frame of the preview file.
    bool IsPreviewPending() const { return m_previewPending; }

private:
    void TransferTexts();
    bool LoadPicture();
    // Starts the player's load of the first frame; the player is shown when it has it.
    void LoadAnimation();
    std::string m_previewFolder, m_stickyKey, m_previewFile;
    bool m_animation = false;
    bool m_sizeKnown = false;
    bool m_previewPending = false;
    QGroupBox* m_group;
    QLabel* m_labels[11];
    QLabel* m_values[11];
    QCheckBox* m_preview;
    QLabel* m_picture;
    QLabel* m_notAvailable;
    std::unique_ptr<IAnimationPreview> m_animationPreview;
};

// The folder a file dialog opens in when it is given no folder of its own
// (the program's documents folder; without one the process's current folder).
void SetFileDialogDefaultFolder(const std::string& folder);
const std::string& GetFileDialogDefaultFolder();

class CBrellinFileDialog : public QFileDialog {
    Q_OBJECT
public:
    // The text of a preview picture that gives the size of what it shows ("%d x %d") when the
    // picture was shrunk to fit.
    static constexpr const char* kFrameSizeKey = "Frame size";
    // The filter is written as the Windows program writes it:
    // "Image documents (*.qim)|*.qim|All files (*.*)|*.*||".
    CBrellinFileDialog(bool openFileDialog, const std::string& defaultExtension, const std::string& fileName,
                       const char* okCaption, const char* cancelCaption, uint32_t flags, const std::string& filter,
                       QWidget* parent, int timeMode);
    ~CBrellinFileDialog() override;

    static void SetDocumentReader(IDocumentDetailsReader* reader);
    static IDocumentDetailsReader* GetDocumentReader();
    static void SetAnimationPreviewFactory(AnimationPreviewFactory factory);
    static AnimationPreviewFactory GetAnimationPreviewFactory();

    void SetStickyKey(const std::string& key);
    std::string GetStickyKey() const;
    void SetPreviewFolder(const std::string& folder);
    const std::string& GetPreviewFolder() const { return m_previewFolder; }
    int GetTimeMode() const { return m_timeMode; }
    void SetTimeMode(int mode) { m_timeMode = mode; }
    CFileInformationDlg* Pane() const { return m_pane.get(); }

    // IDOK or IDCANCEL.
    int DoModal();
    std::string GetPathName() const;
    std::vector<std::string> GetPathNames() const;
    void OnFileNameChange(const std::string& path);

    // Qt filter strings from a Windows filter text.
    static QStringList ConvertFilter(const std::string& filter);

private:
    void OnInitDone();
    std::unique_ptr<CFileInformationDlg> m_pane;
    QMetaObject::Connection m_selectionWatch;
    std::string m_previewFolder;
    int m_timeMode;
    bool m_open;
    bool m_multiple;
};

bool ShowFileDialog(bool openFileDialog, const std::string& initialPath, const std::string& defaultExtension,
                    const std::string& title, const std::string& filter, uint32_t flags, QWidget* parent,
                    std::string* output, bool convertToUNC, int* filterIndex = nullptr);
// There are no mapped network drives here: always false, output untouched.
bool MappedDriveToUNC(std::string* output, const std::string& path);
