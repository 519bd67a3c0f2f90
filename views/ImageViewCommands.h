#pragma once
// The image view's own commands: when each is enabled and ticked, the
// processing commands with their undo copies, the printed page and the
// progress adapter that reports into the main frame's progress pane.
#include "platform/gui/Window.h"
#include "platform/base/PictureProgress.h"

#include <functional>
#include <string>

class CImageDoc;
class CImageView;
class CMainFrame;
class CProgressDlg;
class QWidget;

namespace viewcmd {
enum : int {
    Save = 57603,
    SaveAs = 57604,
    SaveCopy = 33085,
    Print = 57607,
    ExportImage = 32789,
    ExportData = 32833,
    CentreOnStation = 33062,
    AutoCentreOnStation = 33063,
    SetMagnification = 32841,
    RestoreOriginal = 32796,
    EditCalibration = 32898,
    TemperatureAdjustment = 32855,
    Sharpen = 32876,
    Soften = 32877,
    ExtractEdges = 32880,
    Blur = 32879,
    Rotate90 = 32790,
    Rotate180 = 32791,
    Rotate270 = 33050,
    FlipHorizontal = 32792,
    FlipVertical = 32793,
    Navigate = 32801,
    OverlaySettings = 32804,
    SwatheAngle = 32852,
    Reproject = 32803,
    BlueMarbleMask = 32894,
    DEMMask = 32860,
    AddAnimationFrame = 33300,
    PanMode = 32781,
    MagnifyMode = 32780,
    CursorMode = 33040,
    NudgeMode = 32802,
    ProfileMode = 32805,
    Enhance = 32843,
    CreatePaletteProduct = 32794,
};
}

// What the enabling rules look at.
struct TImageCommandContext {
    bool locked = false;
    bool navigated = false;
    // Positions are known, by a navigation object or by the pass headers, grid or station
    // projection record the document holds.
    bool documentNavigated = false;
    bool stationValid = false;
    bool centreOnStation = false;
    int mouseMode = 0;
    bool hasFormulaPalette = false;
    bool hasColourTable = false;
    int imageType = 0;
    int bitsPerPixel = 8;
    int dataFormat = 0;
    bool hasAncillaryData = false;
    bool hasNavigationObject = false;
    int navigationType = -1;
    bool projected = false;
    int satellite = 0;
    bool hasCalibratedValues = false;
    bool hasCalibration = false;
    bool ownOverlays = false;
    // The image's pass records and the satellite they name give an SGP4 navigation.
    bool passNavigationReady = false;

    bool ProcessingAllowed() const;
    bool PolarLegacyImage() const;
    // The document is navigated, whatever gives it its positions.
    bool Navigated() const;
};

// The title band of a printed page or exported picture: the document's
// title without its changed mark, then the image's title line.
std::string ImageTitleText(const CImageDoc& doc);

// False for a command that is not the view's; otherwise its state.
bool GetImageCommandState(int id, const TImageCommandContext& context, bool* enabled, bool* checked);

// Commands of the image menu whose dialogs live in subsystems above the views
// (the processing and export dialogs in their gui/ folders): the program
// registers each one it has. The view enables a registered command by its
// rule and runs it with the automatic update suspended; an unregistered one
// is not the view's.
using ImageViewDialogRun = std::function<void(CImageView& view, QWidget* parent)>;
void RegisterImageViewDialog(int id, ImageViewDialogRun run);
bool HasImageViewDialog(int id);

// "Set magnification": the dialog's index 0..46 (1/32 to 1/2, 1, 2 to 16).
double MagnificationFromIndex(int index);

// The APT temperature offset is a difference of temperatures: 0 °C of offset
// is 0 °F of offset, not 32.
double OffsetCelsiusToFahrenheit(double celsius);
double OffsetFahrenheitToCelsius(double fahrenheit);

// Rectangles of one printed page in device units.
struct TPrintLayout {
    plat::WinRect page;    // the paper less the margins
    plat::WinRect title;   // empty without a title
    plat::WinRect frame;   // the outlined image frame
    plat::WinRect drawing; // where the image goes
    int margin = 0, gapX = 0, gapY = 0;
};
// A margin of a quarter inch and a gap of 0.15625 inch each way, truncated to
// device units; the title's and the information block's heights as measured.
TPrintLayout ComputePrintLayout(int width, int height, int dotsX, int dotsY, int titleHeight, int informationHeight);

// Called with each processing command's progress window once it is shown
// (tests cancel through it).
void SetImageViewProgressHook(std::function<void(CProgressDlg&)> hook);
// Hands a shown progress window to the hook above.
void NotifyImageViewProgressShown(CProgressDlg& dialog);

// Reports into the main frame's progress pane: pass 1 covers the first half,
// pass 2 the second; with quarter steps a quarter each.
class CImageViewProgressNotification : public plat::IProgressNotification {
public:
    static constexpr int kSteps = 195;

    CImageViewProgressNotification(int pass, bool quarterSteps);
    ~CImageViewProgressNotification() override;
    void OnProgress(double done) override;
    bool IsCancelled() override { return false; }
    void SetPass(int pass);
    void SetQuarterSteps(bool quarterSteps);
    double GetScale() const { return m_scale; }
    double GetOffset() const { return m_offset; }
    int GetLastStep() const { return m_lastStep; }

private:
    void Recompute();

    int m_pass;
    bool m_quarterSteps;
    CMainFrame* m_mainFrame = nullptr;
    double m_scale = 0.5;
    double m_offset = 0.0;
    int m_lastStep = 0;
    bool m_reported = false;
};
