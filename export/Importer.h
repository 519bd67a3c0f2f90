#pragma once
// Turns one received picture file of a known import file type into a new
// image document: a derived importer reads the pixels and names the kind of
// navigation, this base draws the overlays, describes the image from the file
// type and saves the document with its side files.
#include "documents/ImageDefinition.h"
#include "platform/base/PictureProgress.h"
#include "processing/FormulaPalette.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CImportFileTypeParameters;
class CImportFileTypeParametersArray;
class CNavigation;
class CTiledImage;
struct TImportFileDetails;
namespace plat {
class EnhMetafile;
}

// What an import or a save tells whoever runs it, and how it waits between
// tries of a file that is still being written: a window's progress waits
// with its messages flowing, so the window never freezes and Cancel works.
class IImportProgress : public plat::IProgressNotification {
public:
    void OnProgress(double) override {}
    virtual void SetStatusText(const std::string&) {}
    virtual void EnableCancel(bool) {}
    virtual void NextPart() {}
    // Waits about ms milliseconds; false when cancelled meanwhile. This one
    // sleeps in short slices and looks at IsCancelled between them.
    virtual bool Wait(int ms);
};

// Asked before an existing document is overwritten: true to overwrite it.
using OverwriteQuestion = std::function<bool(const std::string& path)>;

class CImporter {
public:
    // Tries of each file written by a save with retry on.
    enum {
        kTileAttempts = 60,
        kEnhancementAttempts = 5,
        kOverlayAttempts = 20,
        kPaletteAttempts = 5,
        kDocumentAttempts = 5,
        kReadDefinitionAttempts = 5,
        kRetryDelayMs = 1000
    };

    CImporter();
    CImporter(const std::string& temporaryFolder, const std::string& presetFolder,
              const CImportFileTypeParametersArray* fileTypes);
    virtual ~CImporter();
    CImporter(const CImporter&) = delete;
    CImporter& operator=(const CImporter&) = delete;

    virtual void Reset();
    virtual int GetImportPartCount() const { return 2; }
    virtual int GetSavePartCount() const { return 4; }
    // Whether the file is complete and readable.
    virtual bool CheckFile(const std::string&) { return true; }

    bool Import(const TImportFileDetails* details, const COverlays* overlays, int64_t* readTime, bool retry,
                IImportProgress* progress);
    // A cancel after the document was written still answers true: the
    // document is whole and in place.
    bool SaveDocument(const std::string& path, bool confirmOverwrite, bool retry, IImportProgress* progress);
    // timeOffset (seconds) is added to the image time before it is formatted.
    // imageType names the image in place of the file type's name, for a type
    // whose name says only which files it lists.
    std::string GetDefaultDocumentName(bool useFileTitle, bool addSatellite, bool addTime, int64_t timeOffset,
                                       const std::string& imageType = std::string()) const;
    void Clear();

    void SetTemporaryFolder(const std::string& folder);
    void SetPresetFolder(const std::string& folder) { m_presetFolder = folder; }
    void SetFileTypes(const CImportFileTypeParametersArray* fileTypes) { m_fileTypes = fileTypes; }
    void SetOverwriteQuestion(OverwriteQuestion question) { m_askOverwrite = std::move(question); }
    // The question of every importer that has none of its own; the program installs it at start-up
    // (InstallImporterOverwriteQuestion). With no question at all an existing document asked to
    // be confirmed is never overwritten.
    static void SetDefaultOverwriteQuestion(OverwriteQuestion question);

    const std::string& GetName() const { return m_name; }
    const std::string& GetTemporaryFolder() const { return m_temporaryFolder; }
    const std::string& GetPresetFolder() const { return m_presetFolder; }
    const CImportFileTypeParametersArray* GetFileTypes() const { return m_fileTypes; }
    const std::string& GetFilePath() const { return m_filePath; }
    const std::string& GetSavedDocumentPath() const { return m_savedDocumentPath; }
    const std::string& GetErrorText() const { return m_error; }
    // Why the last import has no navigation although it succeeded; empty otherwise.
    const std::string& GetNavigationNote() const { return m_navigationNote; }
    CTiledImage* GetTiledImage() const { return m_image.get(); }
    CImageDefinition* GetImageDefinition() { return m_image ? &m_definition : nullptr; }
    const CImageDefinition& GetSavedDefinition() const { return m_savedDefinition; }
    CFormulaPalette* GetFormulaPalette() { return m_image ? &m_palette : nullptr; }
    plat::EnhMetafile* GetOverlayMetafile() const { return m_image ? m_metafile.get() : nullptr; }
    const CImportFileTypeParameters* GetFileType() const { return m_fileType; }
    // Draws the definition's overlays anew for its navigation (after the user
    // changed them); false when no metafile could be made.
    bool RedrawOverlays();

protected:
    virtual bool ReadFile(int64_t* readTime, bool retry, IImportProgress* progress);
    virtual std::unique_ptr<CNavigation> MakeNavigation();
    // The pass time (seconds since 1970 UTC) and satellite text the file itself
    // records, when it does; false when it records neither.
    virtual bool ReadAcquisition(int64_t* /*time*/, std::string* /*satellite*/) { return false; }

    // Runs attempt up to attempts times (once without retry), waiting between
    // tries; false when every try failed or a wait was cancelled.
    static bool Retry(int attempts, bool retry, IImportProgress* progress,
                      const std::function<bool()>& attempt);
    static bool Cancelled(IImportProgress* progress) { return progress && progress->IsCancelled(); }

    std::string m_name;
    std::string m_temporaryFolder;
    std::string m_presetFolder;
    const CImportFileTypeParametersArray* m_fileTypes = nullptr;
    std::string m_filePath;
    std::string m_savedDocumentPath;
    std::unique_ptr<CTiledImage> m_image;
    const CImportFileTypeParameters* m_fileType = nullptr;
    CImageDefinition m_definition;
    CImageDefinition m_savedDefinition;
    CFormulaPalette m_palette;
    std::unique_ptr<plat::EnhMetafile> m_metafile;
    std::string m_error;
    std::string m_navigationNote;
    OverwriteQuestion m_askOverwrite;

private:
    bool MakeDocument(IImportProgress* progress);
    bool Fail(const std::string& text);
    bool WriteSet(const std::string& path, bool retry, IImportProgress* progress);
};
