#pragma once
// A picture of the earth for the sample recording: at each sample's position
// (from the same navigation the program uses for the pass) land or sea from
// the coastline overlay files, with cloud-like texture on top, turned into
// the counts an AVHRR would send for it.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CSatelliteSettings;
class CSGP4Navigation;

struct TEarthScenePass {
    const CSatelliteSettings* settings = nullptr; // with its elements
    int64_t passStart = 0;                        // seconds since 1970 UTC
    double startMsOfDay = 0;
    int lines = 0;
    int dayOfYear = 1;
};

class CEarthScene {
public:
    CEarthScene();
    ~CEarthScene();

    // False when the elements give no geometry for the pass. Without the
    // coastline files the earth is all sea, and note says why.
    bool Prepare(const TEarthScenePass& pass, const std::string& overlayFolder, std::string* note);
    // 2048 samples of 5 channels, sample after sample; lines in time order.
    void Line(int line, uint16_t* counts);
    // True when the pass's first line is in daylight at nadir (channel 3A).
    bool IsDay() const { return m_day; }

    // The nadir track of the elements every 10 s for half an hour from time
    // (180 points, latitude then longitude east, NaN where there is none).
    static std::vector<std::pair<double, double>> NadirTrack(const CSatelliteSettings& settings, int64_t time);

private:
    struct Ring;
    bool LoadCoastlines(const std::string& folder, std::string* note);
    void BuildRows(double south, double north);
    bool IsLand(double lat, double lon) const;
    void Position(int line, int sample, double* lat, double* lon, double* sun = nullptr);
    void FillGridLine(int gridLine);

    std::unique_ptr<CSGP4Navigation> m_navigation;
    TEarthScenePass m_pass;
    std::vector<std::vector<float>> m_ringLat, m_ringLon;
    // Longitudes where the coastline rings cross each row of latitude, sorted.
    std::vector<std::vector<float>> m_rows;
    // Rings across the 180th meridian keep their own rows, with continuous
    // longitudes from their westernmost one on: counting crossings west of a
    // place takes the place in the ring's own span of longitudes.
    struct WrapRing {
        double west = 0;
        std::vector<std::vector<float>> rows;
    };
    std::vector<WrapRing> m_wrapRings;
    double m_rowSouth = 0;
    // Positions every kGridLines lines and kGridSamples samples.
    std::vector<float> m_gridLat, m_gridLon, m_gridSun; // sun: cosine of its zenith angle
    std::vector<bool> m_gridDone;
    bool m_day = true;
};
