#pragma once
// Exports of the raw files of one Metop AHRPT pass: the base collects the pass
// files, keeps the pass navigation, reads the orbit data of the pass from its
// administrative message and collects the paths it wrote; the EPS level 0
// exporter writes one EUMETSAT EPS level 0 product per instrument.
#include "navigation/TBUSBulletins.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CAHRPTFile;
class CAHRPTAdminPacket;
class CNavigation;

namespace plat {
class IProgressNotification;
}

class CAHRPTRawExporter {
public:
    CAHRPTRawExporter();
    virtual ~CAHRPTRawExporter();

    virtual bool IsTypeSupported(int instrumentCode) const;
    virtual void RemoveAllFiles();
    // A supported file with a first-packet time above 0.
    virtual bool AddFile(CAHRPTFile* file);
    // Stamps the processing time and empties the written paths; false without files.
    virtual bool Export(const std::string& folder, plat::IProgressNotification* progress);

    bool IsFileSupported(CAHRPTFile* file) const;
    void SetNavigation(CNavigation* navigation);
    CNavigation* GetNavigation() const { return m_navigation; }
    // The exporter never owns the navigation it is given, so this only forgets it.
    void ReleaseNavigation();
    bool LoadAdminPacket(CAHRPTFile* file);
    // Reads the orbit data from the pass's administrative message (APID 6).
    bool ReadOrbitData(CAHRPTFile* file);
    void ReleaseAdminPacket();
    bool HasOrbitData() const { return m_orbitDataComplete; }
    bool IsTaggedText() const { return m_taggedText; }
    int GetFileCount() const { return static_cast<int>(m_files.size()); }
    // Null at the end.
    CAHRPTFile* GetFirstFile();
    CAHRPTFile* GetNextFile();
    int GetWrittenPathCount() const { return static_cast<int>(m_written.size()); }
    // An empty text at the end.
    std::string GetFirstWrittenPath();
    std::string GetNextWrittenPath();
    bool AddWrittenPath(const std::string& path);

protected:
    std::vector<CAHRPTFile*> m_files;
    std::vector<std::string> m_written;
    size_t m_nextFile = 0;
    size_t m_nextWrittenPath = 0;
    int64_t m_processingTime = 0;
    int64_t m_passStart = 0;
    CNavigation* m_navigation = nullptr;
    std::unique_ptr<CAHRPTAdminPacket> m_admin;
    bool m_taggedText = false;
    bool m_orbitDataComplete = false;

    // Tagged text: crossings (UTC seconds, orbit numbers), the state vector at
    // the ascending node of the last crossing before the pass, the clock correlation.
    int64_t m_previousCrossing = 0, m_currentCrossing = 0;
    int64_t m_previousOrbit = 0, m_currentOrbit = 0;
    int64_t m_epochMs = 0; // UTC milliseconds since 1970
    double m_stateVector[12] = {};
    int64_t m_utcReferenceMs = 0;
    int64_t m_obtReference = 0;
    int64_t m_clockStep = 0;
    // Fixed format.
    int64_t m_fixedOnBoardTime = 0;
    double m_fixedClockStep = 0;
    TKeplerianElements m_tbusKeplerian;
    TCartesianElements m_tbusCartesian;
};

class CAHRPTEPSLevel0Exporter : public CAHRPTRawExporter {
public:
    bool IsTypeSupported(int instrumentCode) const override;
    void RemoveAllFiles() override;
    bool AddFile(CAHRPTFile* file) override;
    // One product file per product identifier into the folder; false when any
    // product failed or the user cancelled. A product that fails leaves no file.
    bool Export(const std::string& folder, plat::IProgressNotification* progress) override;
    bool ExportProduct(const std::string& id, int count, const std::string& folder,
                       plat::IProgressNotification* progress);
    static std::string GetProductIdentifier(const CAHRPTFile* file);
    static std::string ProductIdentifierOfCode(int instrumentCode);
    const std::map<std::string, int>& GetProducts() const { return m_products; }
    bool IsCancelled() const { return m_cancelled; }
    // Packets passed over: no valid time code, or earlier than the one before.
    int GetSkippedPackets() const { return m_skipped; }

private:
    std::map<std::string, int> m_products;
    bool m_cancelled = false;
    int m_skipped = 0;
};
