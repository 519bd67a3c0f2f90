#pragma once
// The image document: one ".qim" file and the side files beside it. It holds
// the image definition and what the views need from the side files
// (enhancement, palette, overlays metafile, ancillary blocks, navigation
// grid), saves all of it again as one set, re-reads itself, writes the last
// view state back when it closes and composes the title and information texts.
#include "documents/CoverageMask.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageEnhancement.h"
#include "platform/gui/DocView.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {
class Archive;
class File;
class IProgressNotification;
} // namespace plat

// What an image document needs of its image view: the view's image control
// owns the view (".iti") and data (".itd") images and writes them as tile files.
class IImageDocumentView {
public:
    virtual ~IImageDocumentView() = default;
    virtual bool SaveDataImage(const std::string& path, std::string* error,
                               plat::IProgressNotification* progress) = 0;
    virtual bool SaveViewImage(const std::string& path, std::string* error,
                               plat::IProgressNotification* progress) = 0;
    // The view's progress adapter for a save: stage 1 while the data image is
    // written, stage 2 while the view image is; stage 0 ends it (null).
    virtual plat::IProgressNotification* GetSaveProgress(int stage)
    {
        (void)stage;
        return nullptr;
    }
    // Says a save is under way (true), or that it is over (false), wherever the save came from.
    virtual void ShowSaveStatus(bool saving) { (void)saving; }
};

// The calibration key: the ".cpt" colour-table record of an image.
struct TCalibrationKey {
    float Value1 = 0.0f;
    float Value2 = 0.0f;
    uint16_t Word1 = 0;
    uint16_t Word2 = 0;
    int32_t Count = 0;
    uint16_t Table[40] = {};
    float Coefficients[10] = {};
    std::string Texts[4];
    void Serialize(plat::Archive& ar);
};

struct TGVARHeader {
    int16_t Version = 3;
    int32_t FrameWord = 0;
    int16_t PlaneChannels[3] = {};
    int16_t SingleChannel = 0;
    float Subsampling = 1.0f;
    int32_t Reserved = 0;
    int16_t NavigationWord = 0;
    int16_t SatelliteNumber = 8;
};

using TBlock = std::vector<uint8_t>; // empty: the block is absent

class CImageDoc;
// The document of the main frame's active child window when it is an image document.
CImageDoc* GetActiveImageDocument(plat::MDIFrame* mainFrame);

class CImageDoc : public plat::Document {
public:
    // Block sizes of the ancillary and navigation side files.
    static constexpr size_t kPDUSHeaderSize = 1568, kPassHeaderSize = 336, kProjectedNavigationSize = 44,
                            kFaxHeaderSize = 92, kHRPTHeaderSize = 8476, kHRPTCalibrationSize = 46212,
                            kNavigationGridSize = 808120, kLegacyNavigationGridSize = 152480,
                            kAPTCalibrationSize = 272, kGVARBlockSize = 548, kGVARRecordSize = 36;

    CImageDoc();
    ~CImageDoc() override;

    bool OnNewDocument() override;
    // Reads the definition and the side files; a failure is reported with a
    // message naming the file and the reason, and leaves every file as it was.
    bool OnOpenDocument(const std::string& path) override;
    // Writes every side file and the definition under temporary names and puts
    // them in place only when all are complete; a failure is reported with the
    // file's name and leaves the previous document whole.
    bool OnSaveDocument(const std::string& path) override;
    void DeleteContents() override;
    void SetModifiedFlag(bool modified = true) override;

    // The "Save as" and "Save a copy" commands once a path has been chosen;
    // the command that chose it records its folder as the application's last
    // document folder.
    bool SaveAs(const std::string& path);
    bool SaveCopy(const std::string& path);
    bool Reload();
    bool LoadSideFiles();
    bool LoadAncillaryData();
    bool LoadOverlayMetafile(const std::vector<uint8_t>* metafileBits);
    bool WriteAncillaryFile(const std::string& path, bool useOffset, int x, int y);
    // The navigation offset of an APT or HRPT pass image without a navigation object, in the
    // pass headers of its ancillary data (nothing for other images).
    void SetAncillaryOffset(int x, int y);
    bool HasMask() const { return HasDEMMask || HasBlueMarbleMask; }
    IImageDocumentView* GetImageView() const;
    std::string GetTitleText() const;
    std::string GetInformationText() const;
    // The reason of the last failed open, save or side-file write.
    const std::string& GetErrorText() const { return m_error; }

    // Application state the document reads, asked each time because the user
    // changes it while documents are open (installed with the image template).
    static void SetTimeDisplay(std::function<int()> setting);
    static void SetStationDescription(std::function<std::string()> text);
    // The user lock: a locked program writes nothing back when a document closes.
    static void SetLockQuery(std::function<bool()> isLocked);
    // Unattended work (the main frame's one-second timer) runs: failures are
    // kept in the error text but no message box waits for a user.
    static void SetQuietQuery(std::function<bool()> isQuiet);
    // Whether the bytes of a ".fpp" file hold a palette (with the reason when not);
    // the palette's reader lies above the documents, so its owner installs it.
    static void SetFormulaPaletteCheck(std::function<bool(const TBlock&, std::string*)> check);
    // The name and formula text of the palette a ".fpp" file holds; false when it holds none.
    using FormulaPaletteDescriber =
        std::function<bool(const TBlock&, std::string* name, std::string* formula)>;
    static void SetFormulaPaletteDescriber(FormulaPaletteDescriber describer);

    CImageDefinition Definition;
    std::string DocumentPath;
    int32_t SavingCopy = 0;
    int32_t NavigationOffsetX = 0, NavigationOffsetY = 0;
    TImageEnhancement Enhancement;
    TBlock FormulaPaletteBytes; // the ".fpp" file, carried unchanged
    int32_t HasAncillaryData = 0, HasCalibration = 0, HasEnhancedCalibration = 0, HasNavigation = 0,
            IsProjected = 0, IsRGBProduct = 0, HasFormulaPalette = 0, HasColourTable = 0, HasDEMMask = 0,
            HasBlueMarbleMask = 0;
    // Each view builds its own metafile from these bits: one metafile kept by the
    // document and shared by the views would dangle in a view while another
    // view reloads it.
    std::vector<uint8_t> OverlayMetafileBits; // empty: no overlays metafile
    // Why the overlays file named by the definition was left out at its last load; empty when
    // it was read or is missing.
    std::string OverlayReadWarning;
    // The pixels that hold data, from the ".cov" side file named by ExtraSideFile2; empty: all.
    CCoverageMask Coverage;
    TBlock PDUSHeader, PassHeader, ProjectedNavigation, FaxHeader, HRPTHeader, HRPTCalibration, NavigationGrid,
        APTCalibration, GVARBlock;
    TGVARHeader GVARHeader;
    int16_t GVARRecordCount = 0;
    TBlock GVARRecords;
    TCalibrationKey ColourTable;
    float ProductCoefficients[5] = {};
    int32_t NavigationKind = 0;
    float CalibrationSpaceCount = 0, CalibrationGain = 0, CalibrationA = 0, CalibrationB = 0;
    int32_t GeoOriginX = 0;
    float GeoScaleX = 0;
    int32_t GeoOriginY = 0;
    float GeoScaleY = 0;

private:
    bool Save(const std::string& path);
    void FreeBlocks();
    std::vector<uint8_t> AncillaryBytes() const;
    void DeriveFromAncillary();
    void RebuildLegacyPlanes();
    void CreateGVARCalibrations();
    bool LoadNavigationFile(const std::string& path);
    // Throws when the file cannot be read.
    void ReadAncillaryBlocks(plat::File& f);
    void WriteBackViewState();
    void ReportSaveLoadException(const std::string& text);

    std::string m_error;
    std::vector<std::string> m_sideFileWarnings; // side files left out; the document opens without them
};
