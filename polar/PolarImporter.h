#pragma once
// Importers of raw polar-orbiter passes recorded by other stations: the scan of
// a source folder into pass file objects, and the import run that copies and
// indexes the frames and completes each archived pass with its line index,
// navigation, overlay metafile, preview picture and ".info" file. The dialogs
// sit on top of this and hand it their settings, questions and progress.
#include "core/Settings.h"
#include "overlays/Overlays.h"
#include "platform/base/Dib.h"
#include "platform/base/File.h"
#include "polar/PassNavigation.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDataUnit;
class CNavigation;
class CPolarOrbiterFile;
class CHRPTFileBase;
class CSatelliteSettingsArray;
namespace plat {
class IProgressNotification;
}

class CPolarOrbiterImporterDlgSettings : public CSettings {
public:
    CPolarOrbiterImporterDlgSettings();
    CPolarOrbiterImporterDlgSettings(const CPolarOrbiterImporterDlgSettings& other);
    CPolarOrbiterImporterDlgSettings& operator=(const CPolarOrbiterImporterDlgSettings& other)
    {
        CopyFrom(other);
        return *this;
    }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    std::string m_inputPath;
    bool m_outputToOtherPath = false;
    std::string m_outputPath;
    bool m_outputPurge = false;
    bool m_displayOverlays = true;
    int m_previewEnhancementCurve = 1;
    COverlays m_previewOverlays;
};

// What an importer needs of the application.
struct TImporterEnvironment {
    const CSatelliteSettingsArray* satellites = nullptr;
    // Reads the satellite list again (another program may have added one
    // since it was read); asked once per scan when a satellite is missing.
    std::function<void()> refreshSatellites;
    std::string hrptPath;
    std::string mapOverlaysPath;
    int timeDisplay = 1;
    TPassStation station;
};

class CPolarOrbiterImporter {
public:
    using FileList = std::vector<std::unique_ptr<CPolarOrbiterFile>>;
    // text, caption flags (plat::MB_*): answers plat::IDYES, IDNO, IDOK...
    using MessageFunction = std::function<int(const std::string& text, unsigned flags)>;

    CPolarOrbiterImporter(const std::string& importerName, int previewHeight, double lineFactor);
    virtual ~CPolarOrbiterImporter();
    CPolarOrbiterImporter(const CPolarOrbiterImporter&) = delete;
    CPolarOrbiterImporter& operator=(const CPolarOrbiterImporter&) = delete;

    virtual void ScanSourceFolder();
    virtual bool ShowPreview(CPolarOrbiterFile* file);
    // The picture a preview shows and the overlay metafile drawn over it;
    // empty when there is none.
    virtual std::string GetPreviewPicture(CPolarOrbiterFile* file);
    virtual std::string GetPreviewOverlay(CPolarOrbiterFile* file);
    virtual bool ReadNextFrame(bool* skip);
    virtual bool WriteFrame();
    virtual bool ConfigureNavigation(CNavigation* navigation);
    virtual std::unique_ptr<CPolarOrbiterFile> ImportFile(CPolarOrbiterFile* file, std::string& outputFolder);

    bool OpenSource(CPolarOrbiterFile* file);
    // Opens a temporary file beside path; CommitDestination renames it over path.
    bool OpenDestination(const std::string& path);
    void CloseSource();
    void CloseDestination();
    bool CommitDestination();
    // Writes the frames gathered so far; false when the destination refused them.
    bool FlushFrames();
    void CountUnlistedSatellite(const std::string& name);

    // Clears the list and scans the source folder again.
    void Refresh();
    // List positions of the source list ascending by start time, equal times in scan order.
    std::vector<size_t> GetListOrder();
    std::string GetUnlistedWarning() const;
    // "%s, %s, %d lines" of a listed file.
    static std::string GetDetailsText(CPolarOrbiterFile* file);

    // Removes earlier imports from the output folder; false with a reason for
    // a folder that must not be emptied.
    bool PurgeOutputFolder(std::string* refusal);
    // Imports the listed files at the given positions of the source list.
    // False when the run could not start.
    bool RunImport(const std::vector<size_t>& ticked);

    // What the last RunImport did: passes and lines imported, files skipped
    // and where the passes went.
    const std::string& GetImportSummary() const { return m_importSummary; }

    std::string GetSettingsKey() const;
    std::string GetOutputFolder() const;
    const std::string& GetImporterName() const { return m_importerName; }
    FileList& GetSourceList() { return m_sourceList; }
    int GetUnlistedCount() const { return m_unlistedCount; }
    // What the last scan left out or found damaged, one line per file.
    const std::vector<std::string>& GetScanNotes() const { return m_scanNotes; }
    const plat::Dib& GetPreviewBitmap() const { return m_preview; }
    bool IsCancelled() const;

    CPolarOrbiterImporterDlgSettings m_settings;
    TImporterEnvironment m_environment;
    MessageFunction m_message;
    std::function<void(const std::string&)> m_status;
    plat::IProgressNotification* m_progress = nullptr;

private:
    std::string m_importSummary;

protected:
    int Message(const std::string& text, unsigned flags);
    void SetStatus(const std::string& text);
    void SetPartProgress(double fraction);
    bool FindListedSatellite(const std::string& name, class CSatelliteSettings* out);
    void AddScanNote(const std::string& path, const char* why);
    // Notes a recording whose size is not a whole number of units.
    void CheckWholeUnits(const std::string& path, uint64_t unitSize);
    // Completes one archived pass with its side files.
    // False when the pass was left without its information file, which is
    // what lists it.
    bool WriteSideFiles(CPolarOrbiterFile& file, const std::string& outputFolder, CNavigation* navigation);

    std::string m_importerName;
    int m_previewHeight;
    double m_lineFactor;
    int m_previewWidth = 0;
    FileList m_sourceList;
    int m_unlistedCount = 0;
    bool m_satellitesRefreshed = false;
    std::map<std::string, int> m_unlistedNames;
    std::vector<std::string> m_unlistedOrder;
    std::vector<std::string> m_scanNotes;
    plat::Dib m_preview;
    CPolarOrbiterFile* m_sourceFile = nullptr;
    plat::File m_source;
    std::unique_ptr<CDataUnit> m_unit;
    plat::File m_destination;
    // Frames on their way to the destination, written in large pieces: one
    // write a frame costs the file system far more than the bytes.
    std::vector<uint8_t> m_pendingFrames;
    std::string m_destinationPath;
    std::string m_destinationTemp;
    int m_parts = 0;
    int m_part = 0;
};

// The HRPT layer: preview geometry and the frame-by-frame import.
class CHRPTImporter : public CPolarOrbiterImporter {
public:
    explicit CHRPTImporter(const std::string& importerName);
    bool ImportFrames(CHRPTFileBase* file, const std::string& outputFolder);
    std::unique_ptr<CPolarOrbiterFile> ImportFile(CPolarOrbiterFile* file, std::string& outputFolder) override;

protected:
    // Byte order found from the first frame with sync; the source stays open.
    void DetectByteOrder(CPolarOrbiterFile* file);
};

// Files in the folder matching the pattern (not folders), in name order.
std::vector<std::string> FindImportFiles(const std::string& folder, const std::string& pattern);
