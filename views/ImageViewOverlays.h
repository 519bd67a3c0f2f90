#pragma once
// What the image view's control draws over a navigated image after the image
// and its overlay metafile: lightning flashes coloured by age, the station
// with its range rings, the features of the current series, latitude and
// longitude legends and the cursor marker. The view fills this state (what
// to draw and how positions convert); the control keeps the image positions
// it computed so that repainting and scrolling do not navigate again.
#include "overlays/FeatureOverlay.h"
#include "overlays/LightningDatabase.h"
#include "platform/base/Dib.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CImageDoc;

// An image position in full width (images may be wider than 16 bits can
// address); a negative coordinate means none.
struct TOverlayPosition {
    int x = -1;
    int y = -1;
    bool IsSet() const { return x >= 0 && y >= 0; }
    bool operator==(const TOverlayPosition&) const = default;
};

struct TTextStyle {
    plat::COLORREF colour = 0xFFFFFF;
    std::string face;
    int points = 0;
    bool bold = false, italic = false, underline = false;
};

struct TOverlayDrawSettings {
    int lightningWindowMinutes = 10;
    std::vector<plat::COLORREF> lightningColours; // newest class first
    int lightningMarker = 9;
    // The station: its first point, its rings and units, marker and label
    // settings; m_rangeRingsEnabled is the station's ring flag.
    CFeatureOverlay station;
    TTextStyle legend{0xA4FFFF, std::string(), 7};
};

class CImageOverlayState {
public:
    using LatLonToImage = std::function<bool(double latitude, double longitude, int* x, int* y)>;
    using ImageToLatLon = std::function<bool(int x, int y, double* latitude, double* longitude)>;

    // Conversions of the view's navigation; drawing needs them both.
    void SetConverters(LatLonToImage toImage, ImageToLatLon toLatLon);
    // The document's own navigation; false when it has none.
    bool UseDocumentNavigation(CImageDoc* document);
    bool HasConverters() const { return static_cast<bool>(m_toImage) && static_cast<bool>(m_toLatLon); }

    // Positions are converted now, in the list's order.
    void SetFlashes(const CLightningFlashList& flashes, int64_t referenceTime);
    // With the positions already placed, one for each flash.
    void SetFlashes(const CLightningFlashList& flashes, std::vector<TOverlayPosition> positions,
                    int64_t referenceTime);
    void SetSeries(const std::vector<CFeatureOverlay>& features);
    void SetSettings(const TOverlayDrawSettings& settings);
    // Whatever was converted is converted again at the next drawing; the
    // flashes keep their positions.
    void ClearCaches();

    const TOverlayDrawSettings& GetSettings() const { return m_settings; }
    const std::vector<CFeatureOverlay>& GetSeries() const { return m_series; }
    const CLightningFlashList& GetFlashes() const { return m_flashes; }
    const std::vector<TOverlayPosition>& GetFlashPoints() const { return m_flashPoints; }
    int64_t GetReferenceTime() const { return m_referenceTime; }
    TOverlayPosition GetStationPoint() const { return m_stationPoint; }

    TOverlayPosition Convert(double latitude, double longitude) const;
    bool ToLatLon(int x, int y, double* latitude, double* longitude) const
    {
        return m_toLatLon && m_toLatLon(x, y, latitude, longitude);
    }
    void UpdateStationPosition();

    // Position caches: one list each, and for features the first entry of
    // every overlay (by its place in the series).
    std::vector<TOverlayPosition> m_stationRingPoints;
    std::vector<TOverlayPosition> m_featurePoints;
    std::map<size_t, size_t> m_featurePointIndex;
    std::vector<TOverlayPosition> m_featureRingPoints;
    std::map<size_t, size_t> m_featureRingIndex;

private:
    LatLonToImage m_toImage;
    ImageToLatLon m_toLatLon;
    TOverlayDrawSettings m_settings;
    std::vector<CFeatureOverlay> m_series;
    CLightningFlashList m_flashes;
    std::vector<TOverlayPosition> m_flashPoints;
    int64_t m_referenceTime = 0;
    TOverlayPosition m_stationPoint;
    double m_stationLatitude = 400, m_stationLongitude = -400;
    bool m_stationConverted = false;
};

// The lightning, legend and station settings of the application, the
// station's marker, label and rings included (their defaults without one).
TOverlayDrawSettings GetApplicationOverlaySettings();

// Sizes of what is drawn, with bold scaled by the device (printing).
struct TOverlayScale {
    bool bold = false;
    double PrintScaleX = 1.0, PrintScaleY = 1.0;
};
plat::DibPoint GetMarkerSize(int kind, const TOverlayScale& scale);
int GetMarkerPenWidth(int kind, const TOverlayScale& scale);
int GetLabelPenWidth(const TOverlayScale& scale);
int GetLinePenWidth(int storedWidth, const TOverlayScale& scale);
plat::DibPoint GetLabelOffset(int width, int height, const TOverlayScale& scale);
// The age class of a flash: classes of windowMinutes * 60 / classCount seconds,
// the oldest class catching everything older. A class width of zero (fewer
// seconds than classes) puts every flash in the first class.
int GetLightningClass(int64_t flashTime, int64_t referenceTime, int windowMinutes, int classCount);
