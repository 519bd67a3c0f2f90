#pragma once
// The auto-importer's configuration (image types, each with the folders it
// watches, each with the outputs made from what arrives there), what it
// remembers between runs and what it publishes for the status window.
#include "automation/AutoImportWork.h"
#include "automation/Layer.h"
#include "automation/ManagedArchive.h"
#include "core/Settings.h"
#include "overlays/Overlays.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One output: the image document made from a received file.
class CAutoImportJob : public CSettings {
public:
    enum FileNameKind : int32_t { nameImageType = 0, nameOriginal = 1, nameTyped = 2 };

    void Serialize(plat::Archive& ar) override;
    // Reads the form of a file of the given version (writes the current one).
    void Serialize(plat::Archive& ar, uint32_t version);

    // The output's file name (without folder) for a received file: the image
    // type, the received file's title or the typed name, with the satellite
    // and the time when chosen. Only a plain name comes out: folder parts
    // and characters a file name cannot hold are replaced, so the output
    // stays inside its folder. Empty when nothing usable is left. The
    // satellite is the recording's when given, else the output's. A product
    // (the channel of a geostationary slot) follows the satellite in every
    // name but the received file's own, so that the channels of one slot do
    // not share a name.
    std::string BuildFileName(const std::string& imageTypeName, const std::string& receivedFile, int64_t time,
                              const std::string& extension, const std::string& satellite = std::string(),
                              const std::string& product = std::string()) const;

    std::string m_name;
    std::string m_satellite;
    std::string m_outputPath;
    std::string m_fileName;
    std::string m_imageTypeName;
    bool m_automaticName = true;
    int32_t m_imageType = 0;
    bool m_onlyNewData = true;
    bool m_customOverlays = false;
    bool m_useDefaultOutput = true;
    int32_t m_fileNameKind = nameImageType;
    bool m_addSatellite = true;
    bool m_addDateTime = true;
    bool m_archiveFiles = false;
    bool m_useDefaultArchive = true;
    CDatedArchive m_customArchive;
    // Drawn over the image instead of the station's default overlays when
    // m_customOverlays is set.
    COverlays m_overlays;
};

// One watched folder and its outputs.
class CAutoImportSource : public CSettings {
public:
    CAutoImportSource() = default;
    CAutoImportSource(const CAutoImportSource& other) : CSettings(other) { *this = other; }
    CAutoImportSource& operator=(const CAutoImportSource& other);
    void Serialize(plat::Archive& ar) override;
    void Serialize(plat::Archive& ar, uint32_t version);

    std::string m_name;
    std::string m_sourcePath;
    std::string m_defaultOutputPath;
    std::vector<std::unique_ptr<CAutoImportJob>> m_jobs;
    bool m_archiveByDefault = false;
    CDatedArchive m_defaultArchive;
};

class CAutoImportType : public CSettings {
public:
    CAutoImportType() = default;
    CAutoImportType(const CAutoImportType& other) : CSettings(other) { *this = other; }
    CAutoImportType& operator=(const CAutoImportType& other);
    void Serialize(plat::Archive& ar) override;
    void Serialize(plat::Archive& ar, uint32_t version);

    int32_t m_code = 0;
    std::vector<std::unique_ptr<CAutoImportSource>> m_sources;
};

// The whole configuration, by image-type code; saved as a file of its own.
class CAutoImportSettings : public CSettings {
public:
    // Limits of a stored configuration; a file beyond them is refused.
    static constexpr uint32_t kMaxTypes = 256, kMaxSources = 256, kMaxJobs = 256;
    static constexpr int32_t kMaxWorkers = 16;

    CSettings& CopyFrom(const CSettings& other) override;
    void Serialize(plat::Archive& ar) override;
    // False, with the configuration left empty, for a damaged or foreign file.
    bool LoadFromFile(const std::string& path) override;

    std::map<int32_t, CAutoImportType> m_types;
    // Received files imported at the same time.
    int32_t m_workers = 1;
};

class CAutoImporterSettings : public CLayerSettings {
public:
    CSettings& CopyFrom(const CSettings& other) override;

    std::string m_text1, m_text2, m_text3;
    CAutoImportSettings m_import;
};

// What the auto-importer remembers between runs: the newest time imported
// per key and two counters per key.
class CAutoImporterState : public CSettings {
public:
    static constexpr uint32_t kMaxEntries = 100000;

    bool ReadRegistry(HKEY, const std::string&, bool = true, HKEY = nullptr) override { return false; }
    bool WriteRegistry(HKEY, const std::string&, HKEY = nullptr) override { return false; }
    void Serialize(plat::Archive& ar) override;
    bool LoadFromFile(const std::string& path) override;

    std::map<std::string, int64_t> m_times;
    std::map<std::string, int32_t> m_counts1;
    std::map<std::string, int32_t> m_counts2;
};

class CAutoImporterStatus : public CLayerStatus {
public:
    CLayerStatus& CopyFrom(const CLayerStatus& other) override;
    void Reset() override {}

    std::string m_importStatus = "-", m_fileType = "-", m_source = "-", m_output = "-", m_imageType = "-",
                m_satellite = "-", m_dateTime = "-";
    int64_t m_time = 0;
};

class CAutoImporter : public CLayer {
public:
    // Makes the image document of one output from one received file. The
    // station's importers serve by default (SetEnvironment); tests put others.
    using Importer = std::function<TAutoImportResult(const TAutoImportRequest& request)>;

    CAutoImporter();
    explicit CAutoImporter(const std::string& workingFolder);
    ~CAutoImporter() override;
    // The working settings are taken by the import itself, not copied here.
    bool RefreshWorkingSettings() override { return false; }
    bool LoopStep(bool setIdleText) override;

    void SetEnvironment(const TAutoImportEnvironment& environment);
    void SetImporter(Importer importer) { m_importer = std::move(importer); }
    // Hands the configuration to the layer, as the settings dialog does.
    void SetImportSettings(const CAutoImportSettings& settings);
    // Where the remembered state is kept between runs (read at once).
    bool SetStateFile(const std::string& path);
    // One pass over every source folder: a file is imported once its size and
    // time stayed the same since the previous pass (so one still being
    // written waits), once per output, and never again after success or a
    // failure; the configured number of workers import side by side.
    // Answers how many outputs were made.
    int ScanSources();

    CAutoImporterState& State() { return m_state; }
    // The largest number of imports that ran at the same time.
    int GetPeakWorkers() const { return m_peakWorkers; }

private:
    struct TTask;
    void Init();
    TAutoImportResult RunImport(const TAutoImportRequest& request);
    void RunTasks(std::vector<TTask>& tasks, int workers);
    void Publish(const TTask& task);
    void ArchiveReceived(const TReceivedFile& file, const CAutoImportSource& source,
                         const CAutoImportJob& job, int64_t time);

    int64_t m_time1 = 0; // the last pass over the source folders
    int64_t m_time2 = 0; // the last image made
    CAutoImporterState m_state;
    std::string m_stateFile;
    Importer m_importer;
    std::shared_ptr<const TAutoImportEnvironment> m_environment;
    std::mutex m_importLock;
    // Size and time of each file seen at the previous pass.
    std::map<std::string, std::pair<uint64_t, int64_t>> m_seen;
    std::map<std::string, bool> m_missingSources;
    std::map<std::string, bool> m_reportedUnknown;
    // Each folder's files (size and time) at the previous pass and what they
    // were recognised as: while none changes, nothing is read again.
    struct TFolderMemory;
    std::map<std::string, std::unique_ptr<TFolderMemory>> m_folders;
    int m_peakWorkers = 0;
};
