#pragma once
// Exports of archived polar-orbiter passes into files for other stations'
// software: the ancillary texts (elements, TBUS bulletin, calibration, the
// legacy pass description) and the minor frames as fixed-length raw records.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CPolarOrbiterFile;
class CHRPTFileBase;
class CHRPTFrameBase;
class CHRPTFrame;

namespace plat {
class IProgressNotification;
class Stream;
} // namespace plat

// Ancillary data types.
enum : int {
    kAncillaryTIP = 0,
    kAncillaryDCS = 1,
    kAncillaryTBUS = 2,
    kAncillaryTwoLineElements = 3,
    kAncillaryLegacyRPD = 4,
    kAncillaryLegacyECF = 5,
    kAncillaryLegacyTLE = 6,
};

std::string GetAncillaryDataTypeName(int type);
std::string GetAncillaryDataTypeExtension(int type);
// "YYYYMMDD_HHMMSS" of the start (plus the offset when local) and the type's extension.
std::string MakeAncillaryFileName(int64_t start, int64_t localOffset, int type, bool local);

class CPolarOrbiterAncillaryDataExporter {
public:
    CPolarOrbiterAncillaryDataExporter();
    virtual ~CPolarOrbiterAncillaryDataExporter();

    // The output is written beside its name and replaces an old file only when
    // complete; false on failure and on cancellation.
    bool Export(CPolarOrbiterFile* pass, int type, const std::string& path, plat::IProgressNotification* progress);
    virtual bool IsDataTypeSupported(int type) const;
    // Writes the text of the stored type for the stored pass.
    virtual bool WriteData(plat::Stream& out);
    // The text of a type for a pass (types 2 to 6); false for any other.
    static bool MakeText(CPolarOrbiterFile& pass, int type, std::string* text);
    // Frames of the scan-line index that could not be read or were too short, passed over.
    int GetShortFrames() const { return m_shortFrames; }
    // Why the last export failed; empty when it did not say.
    const std::string& GetErrorText() const { return m_error; }

protected:
    CPolarOrbiterFile* m_pass = nullptr;
    std::unique_ptr<CHRPTFrameBase> m_frame;
    int m_type = -1;
    int m_shortFrames = 0;
    int m_framesWritten = 0;
    int m_framesWithoutTIP = 0; // frames of minor frame 2 or 3 of spacecraft that carry TIP in 1 only
    std::string m_error;
};

// Adds the per-frame types TIP (520 bytes a frame) and DCS (45 bytes a frame
// for spacecraft addresses 5 and 9, else 160) of HRPT passes. Every frame of
// addresses 5 and 9 is written, of the others those of minor frame 1, the only
// ones that carry TIP data; a frame too short to hold its TIP words is passed
// over and counted.
// A pass of which no frame can be written fails: an empty file is no export.
class CHRPTAncillaryDataExporter : public CPolarOrbiterAncillaryDataExporter {
public:
    bool IsDataTypeSupported(int type) const override;
    bool WriteData(plat::Stream& out) override;
    // The TIP or DCS record of one unpacked frame; false when the frame is too short.
    static bool MakeFrameRecord(const CHRPTFrame& frame, int type, std::vector<uint8_t>* record);
};

// Raw export: formats, header styles, byte orders and file naming.
std::string GetRawFormatName(int format);
std::string GetRawHeaderName(int header);
std::string GetByteOrderName(int order);
std::string GetRawFileNamingName(int naming);
std::string MakeRawFileName(int64_t start, int64_t localOffset, bool local);
// Record length of a format for frames of frameSize bytes; 0 for an unknown format.
uint64_t GetRawRecordLength(int format, uint64_t frameSize);

// Asked before an existing side file is replaced: true to replace it.
using ReplaceQuestion = std::function<bool(const std::string& path)>;

// Writes the pass's frames in scan-line order as records of the format, in
// the byte order asked for, with the header style's side file ("AQTIM.DAT"
// beside the output) or trailer. False on failure, on cancellation and when
// the side file may not be replaced; the files then stay as they were.
bool ExportRawPass(CHRPTFileBase* pass, int format, int byteOrder, int header, const std::string& path,
                   plat::IProgressNotification* progress, std::string* aqtimPath,
                   const ReplaceQuestion& replace = nullptr);
