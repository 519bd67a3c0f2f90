#pragma once
// The view of an image document: hosts the image control that holds the
// document's source and view images, loads the tile files into it, keeps its
// display options in step with the settings and the document's view state,
// answers the update hints and feeds the read-outs bar.
#include "core/DateTime.h"
#include "documents/ImageDoc.h"
#include "export/ImageExporter.h"
#include "export/PrintExportSettings.h"
#include "overlays/LightningDatabase.h"
#include "platform/base/Dib.h"
#include "platform/gui/DocView.h"
#include "processing/EnhanceView.h"
#include "shell/CommandTarget.h"
#include "shell/ReadoutsBar.h"
#include "views/ImageViewCommands.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class COSTRELImageControl;

// The names of an image's shown planes (one, or three for a multi-plane
// image) as the read-outs show them: the plane's own name, or else its
// channel, band and wavelength.
void GetDefinitionPlaneNames(const CImageDefinition& definition, std::string names[3], bool noChannelWord,
                             bool capitalised);
class COrbitEngine;
class CFormulaPalette;
class CPdusnav;
class CReadoutsDialogBar;
class CSeriesOverlay;
class COverlays;
class QPrinter;
class CSatelliteSettings;
struct TImageNavigationSource;
struct TPassGeometry;
struct TPixelInfo;

class CImageView : public plat::View,
                   public IImageDocumentView,
                   public CPlaneView,
                   public ICommandTarget,
                   public IProfileView,
                   public IReadoutView,
                   public IEnhanceView,
                   public IExportedImageView {
    Q_OBJECT
public:
    // Update hints of image views.
    enum Hint : intptr_t {
        hintStationDisplay = 1,
        hintRedrawAll = 2,
        hintSeriesChanged = 3,
        hintLightningChanged = 4,
        hintSeriesAndLightning = 5,
        hintReloaded = 6,
        hintMouseMode = 12,
        hintAutoOverlay = 13,
        hintAutoStation = 14,
        hintPointsVisible = 15,
        hintTracksVisible = 16,
        hintRangeRingsVisible = 17,
        hintLegendsVisible = 18,
        hintLightningVisible = 19,
        hintConfiguration = 20,
        hintStationMoved = 27,
    };
    static constexpr double kMinMagnification = 0.0625, kMaxMagnification = 16.0;
    static constexpr plat::COLORREF kBackground = 0x404040;

    CImageView();
    ~CImageView() override;

    CImageDoc* GetDocument() const;
    COSTRELImageControl* GetControl() const { return m_control; }
    // With a document, its first image view; without, the active image view of the main frame.
    static CImageView* FindImageView(plat::Document* document, plat::MDIFrame* mainFrame = nullptr);

    void OnInitialUpdate() override;
    void OnUpdate(plat::View* sender, intptr_t hint, void* hintObject) override;
    // The view becomes (or stops being) the active view of the main frame.
    void OnActivateView(bool activate);

    bool LoadImages();
    void ApplyEnhancement(int planeView);
    bool ResetToOriginal(bool clearMasks, bool redraw);
    // The user's default overlay set (the built-in layers when the program is not running).
    static void ReadDefaultOverlays(COverlays* overlays);
    // Dropping a mask drops any processing with it: the view returns to the source data.
    bool DestroyMask(bool clearFlags, bool redraw) { return ResetToOriginal(clearFlags, redraw); }
    void RebuildFromSource(bool redraw);
    bool ConfirmMaskRemoval(const std::string& operation, bool reset, bool clearMasks, bool redraw);
    // Refreshes the information strip of the view's child frame.
    void RefreshInfoWindow();
    // Records the overlays metafile of the document's navigation again and shows it.
    void RedrawOverlays();
    // Gives a legacy polar image a navigation object; false when the image stays without one.
    bool Navigate(bool confirm, bool zeroOffset);
    // What the image's own pass records give its SGP4 navigation, with the satellite's
    // settings they name; otherwise why the image cannot be navigated.
    std::string GetPassNavigationSource(bool zeroOffset, TImageNavigationSource* source,
                                        CSatelliteSettings* settings) const;
    // An incremental lightning read that places the flashes when they changed; true then.
    bool RefreshLightning();

    // ---- Read-outs (ImageViewReadouts.cpp)
    // (-1, -1): no point under the mouse.
    void UpdateReadouts(int x, int y, bool onlyIfMoved = false);
    // The point under the mouse when it rests over the image, else (-1, -1); without
    // show the read-outs of the point are cleared.
    void UpdateReadoutsAtCursor(bool show);
    void UpdateReadoutHeader(bool onlyIfNew);
    // The texts of the bar's numbered fields for a point and what is known there.
    std::map<int, std::string> GetReadoutTexts(int x, int y, const TPixelInfo& info);
    void ShowMagnificationReadout();
    std::string GetMagnificationText() const;
    std::string GetImageSizeText() const;
    // Any output may be null.
    void GetPlaneNames(std::string* name0, std::string* name1, std::string* name2, bool noChannelWord,
                       bool capitalised) const;
    std::string GetPlaneValueFormat(int plane) const;
    std::string GetPlaneUnitText(int plane, int temperatureUnits) const;
    int GetPlaneUnitKind(int plane) const;
    int GetPlaneBandType(int plane) const;
    // An APT count through the document's calibration block, with the temperature offset;
    // false when the block cannot convert it. Past these limits a count is out of range.
    bool APTCountToCelsius(int count, double* celsius);
    static constexpr double kAPTHottest = 45.0, kAPTColdest = -65.0;
    bool IsReadoutView() const;
    // ---- IReadoutView
    bool IsImageNavigated() const override;
    void RefreshReadouts(Point point) override;
    int GetReadoutX() const { return m_readoutX; }
    int GetReadoutY() const { return m_readoutY; }

    // ---- IImageDocumentView
    bool SaveDataImage(const std::string& path, std::string* error,
                       plat::IProgressNotification* progress) override;
    bool SaveViewImage(const std::string& path, std::string* error,
                       plat::IProgressNotification* progress) override;
    plat::IProgressNotification* GetSaveProgress(int stage) override;
    void ShowSaveStatus(bool saving) override;

    // ---- ICommandTarget: the commands of the image menu
    bool GetCommandState(int id, bool* enabled, bool* checked) override;
    bool OnCommand(int id) override;
    std::string GetDisabledReason(int id) override;

    // ---- CPlaneView
    int GetDisplayedPlane() const override;
    void SetDisplayedPlane(int plane) override;
    void SetModifiedFlag() override;
    bool ConfirmMaskRemoval(const std::string& operation) override
    {
        return ConfirmMaskRemoval(operation, true, true, true);
    }
    void RebuildView() override { ApplyEnhancement(-1); }
    // Drops the profile line drawn in the control, which then redraws.
    void RemoveProfile() override;

    // ---- IEnhanceView: what the enhance dialog works on
    CImageDoc* GetEnhanceDocument() override { return GetDocument(); }
    CImageDoc* GetExportedDocument() const override { return GetDocument(); }
    plat::WinRect GetExportedImageRect() const override;
    CTiledImage* GetEnhanceSource() override;
    CTiledImage* GetEnhanceTarget() override;
    bool ConfirmEnhanceMaskRemoval(const std::string& operation, bool restore) override;
    bool HasStoredView() override;
    bool StoreView(bool large) override;
    // With release the copy is dropped afterwards; otherwise a new one is kept.
    bool RestoreView(bool restore, bool release, bool redraw) override;
    void DiscardStoredView() override;
    void SetImageRedraw(bool on) override;
    void RedrawImage() override;
    void ShowEnhanceStatus(const std::string& text) override { ShowStatus(text); }
    bool GetLevelValue(int plane, int level, int* value) override;

    // ---- Pixel information and position conversions
    // pixel: the data image's value as 0x00RRGGBB (plane 0 red, 1 green, 2 blue);
    // temperatureUnits: 0 Celsius, 1 Fahrenheit, 2 Kelvin. False for a point off the image.
    bool GetPixelInfo(int x, int y, uint32_t pixel, TPixelInfo* info, bool planes, bool raw, bool calibrated,
                      bool radiance, bool position, bool angles, bool lightning, int flashSampling,
                      int temperatureUnits);
    // The data image's value at a point in the form GetPixelInfo takes.
    uint32_t GetDataPixel(int x, int y) const;
    bool PixelToLatLon(int x, int y, double* latitude, double* longitude, double scale = 1.0);
    // The document's formula palette, read from the document on first use; null without one.
    const CFormulaPalette* GetFormulaPalette();
    // Only between PrepareOrbitNavigation and ReleaseOrbitNavigation.
    bool LatLonToPixel(double latitude, double longitude, int* x, int* y);
    // Whether LatLonToPixel's positions come from the document's navigation
    // object alone (its LatLonToImagePixel, then PtInImage).
    bool NavigatesByObject() const;
    bool PrepareOrbitNavigation();
    void ReleaseOrbitNavigation();
    bool IsOrbitNavigationPrepared() const { return m_orbitNavigationReady; }
    bool CentreOnPosition(double latitude, double longitude, bool report);
    bool CentreOnStation(bool report);

    // ---- Lightning
    bool ReadLightning(bool incremental, bool* changed);
    bool PlaceFlashes();
    static uint64_t FlashKey(int x, int y) { return (uint64_t(uint32_t(y)) << 32) | uint32_t(x); }

    // Flashes of the image's window in the order the database gives them, the points of those on
    // the image and the number of flashes per point (keyed by FlashKey).
    CLightningFlashList m_flashes;
    std::vector<plat::DibPoint> m_flashPoints;
    std::unordered_map<uint64_t, int> m_flashCounts;
    bool m_flashesLoaded = false;
    int64_t m_lastLightningRead = 0; // seconds since 1970 UTC
    bool m_lightningEnabledAtRead = false;
    std::string m_lightningDatabaseAtRead;
    int m_lightningWindowAtRead = 0;

    // Position caches that overlay drawing fills; emptied whenever the image or the series is reloaded.
    bool m_stationLatLonValid = false;
    double m_stationLatLon[2] = {};
    plat::DibPoint m_stationPoint{-1, -1};
    std::vector<plat::DibPoint> m_stationRingPoints;
    std::vector<plat::DibPoint> m_featurePoints, m_featureRingPoints;
    std::vector<int> m_featurePointIndex, m_featureRingIndex;
    void ClearPositionCaches();
    // Hands the settings, the position conversions and the placed flashes to
    // the control's overlay drawing (ImageViewOverlays.cpp).
    void SyncOverlayState();
    // The series the document names (the application's default series draws
    // for a document naming none); with onlyIfChanged only when the series
    // file or a member feature was edited since it was loaded.
    bool ReadSeries(bool onlyIfChanged, bool* reloaded = nullptr);
    std::unique_ptr<CSeriesOverlay> m_series;
    std::string m_seriesName; // what m_series was loaded for

    bool m_keepDrawnOnResize = false;
    // Set by the child frame while the user drags its size; cleared by the next resize.
    bool m_sizedByUser = false;
    // Whether the view has been the active one: its first activation is its document opening.
    bool m_activatedBefore = false;

    // ---- Commands, undo copies and printing (ImageViewCommands.cpp)
    bool OnFilePrint() override;
    // "Save" to the document's own path and "Save as" under a chosen name; the
    // status line says where the document went.
    bool SaveDocument(const std::string& path);
    bool SaveDocumentAs(bool copy = false);
    TImageCommandContext GetCommandContext() const;
    bool StoreImage(bool replace);
    // The view image's undo copy (with the document's mask flags); without
    // replace an existing copy is kept, so that previews return to the oldest.
    bool StoreView(bool replace, bool waitCursor);
    // Blur (0), rotations (90, 180, 270) and flips (-1 mirror, -2 top to bottom).
    bool TransformImage(int kind);
    // Lays out and draws one page; false with GetPrintError when it failed.
    bool PrintPage(plat::Canvas* dc);
    // Prints to the default printer, or to a PDF file at pdfPath when there is none.
    bool PrintDocument(const std::string& pdfPath, bool forcePdf);
    // Prints one page on the printer; a PDF goes to a temporary name first and
    // replaces the printer's output file only when complete.
    bool PrintOn(QPrinter& printer);
    // "Print": the print dialog on the application's printer, then the page;
    // says where a PDF went.
    bool PrintWithDialog();
    const std::string& GetPrintError() const { return m_printError; }
    // The layout of the next print, chosen in "Print options"; no group switches.
    CPrintExportSettings m_printSettings;
    int m_printing = 0;
    bool m_printOK = true;
    std::string m_printError;
    plat::WinRect m_printedKey; // where the last page's palette key went; empty without one
    bool m_storedDEMMask = false, m_storedBlueMarbleMask = false;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    CReadoutsDialogBar* ReadoutsBar() const;
    void ApplySettingsToControl();
    // Status pane text of the main frame; empty gives the idle text back.
    void ShowStatus(const std::string& text);

    // The pass geometry of the document's navigation grid, checked before first use; null without one.
    const TPassGeometry* NavigationGrid();
    COrbitEngine* Engine();
    CPdusnav* DiscNavigation();
    bool LegacyCalibration(TPixelInfo* info, int plane, int temperatureUnits, bool haveSun);
    double CountToAlbedo(int count);
    double CountToTemperature(int count);
    // The document is passed in: the read-out asks for every cursor move and finds it once.
    bool PixelToLatLon(CImageDoc* doc, int x, int y, double* latitude, double* longitude, double scale);
    void ComputeProduct(CImageDoc* doc, TPixelInfo* info);
    bool LoadFormulaPalette();

    COSTRELImageControl* m_control = nullptr;
    bool m_orbitNavigationReady = false;
    std::unique_ptr<CPdusnav> m_discNavigation;
    std::unique_ptr<COrbitEngine> m_orbitEngine;
    std::unique_ptr<TPassGeometry> m_grid;
    // The projected-navigation block as PrepareOrbitNavigation fixes its centre northing.
    TBlock m_projectedBlock;
    std::unique_ptr<CFormulaPalette> m_formulaPalette;
    bool m_gridChecked = false;
    std::vector<float> m_albedoTable, m_temperatureTable;
    // Products remember the channel values of the last point: albedos of planes 0 and 1,
    // temperatures of planes 1 and 2.
    double m_productA1 = 0, m_productA2 = 0, m_productT4 = 0, m_productT5 = 0;
    int m_readoutX = -1, m_readoutY = -1;
    std::unique_ptr<CImageViewProgressNotification> m_saveProgress;
};
