#pragma once
// The Blue Marble mask: a true-colour earth picture (3-byte cells in the
// ".g98" grid layout, version 3) laid into a navigated image, with an
// optional night picture mixed in by the sun's zenith angle; and the
// conversion of raw ".blm" pictures into such grids.
#include "documents/TiledImageProcessor.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct TBlueMarbleHeader {
    int32_t TopLatitude = 90;
    int32_t CellsPerDegreeLatitude = 60;
    int32_t CellsPerRow = 21600;
    int32_t LeftLongitude = -180;
    int32_t CellsPerDegreeLongitude = 60;
    int32_t Rows = 10800;

    static constexpr int kSize = 128;
    // False for anything but a colour grid whose rows the file holds (fileSize < 0: not checked).
    bool Parse(const uint8_t* bytes, size_t size, int64_t fileSize);
    // The header a converted raw picture gets.
    std::vector<uint8_t> Write() const;
};

class CBlueMarbleDataSet {
public:
    CBlueMarbleDataSet() = default;
    ~CBlueMarbleDataSet();
    CBlueMarbleDataSet(const CBlueMarbleDataSet&) = delete;
    CBlueMarbleDataSet& operator=(const CBlueMarbleDataSet&) = delete;

    bool Open(const std::string& path, std::string* error);
    const TBlueMarbleHeader& Header() const { return m_header; }
    // The colour (red, green, blue) of the cell a position falls in. 0: found;
    // 1: outside the grid; -1: read failure (error set).
    int ColourAt(double latitude, double longitude, uint8_t* rgb, std::string* error);
    void ForgetLastCell() { m_lastIndex = -1; }

private:
    std::FILE* m_file = nullptr;
    std::string m_path;
    TBlueMarbleHeader m_header;
    int64_t m_rows = 0; // the rows the file really holds
    float m_perDegreeLatitude = 0, m_perDegreeLongitude = 0;
    int64_t m_lastIndex = -1;
    uint8_t m_last[3] = {0, 0, 0};
};

// The weight of the night colour at a solar zenith angle z for the threshold t:
// 0 below t, 1 from 90 on, a smooth step between.
double NightWeight(double zenith, double threshold);

struct TBlueMarbleSettings {
    int Slice = 100;   // percent
    int Opacity = 100; // percent
    int Blending = 1;  // 0 normal, 1 screen
    std::string DataSet;
    int UseNightDataSet = 0;
    std::string NightDataSet;
    double NightThreshold = 85.0;
};

struct TBlueMarbleRun {
    TBlueMarbleSettings Settings;
    std::string DayPath, NightPath;
    std::function<bool(int x, int y, double* latitude, double* longitude)> Positions;
    // The sun's zenith at a position at the image time (only with the night data set).
    std::function<double(double latitude, double longitude)> Zenith;
};

class CBlueMarbleMaskProcessor : public COstrelTiledImageProcessor {
public:
    CBlueMarbleMaskProcessor();
    static std::string DataSetPath(const std::string& overlaysFolder, const std::string& name);

private:
    static unsigned ThreadFunction(void* argument);
};

// The raw pictures of the folder that are one whole grid of the layout (by
// default the global one-minute grid) and have no whole converted grid yet.
constexpr int64_t kBlueMarbleRawSize = 699840000;
std::vector<std::string>
FindUnconvertedBlueMarbleFiles(const std::string& folder,
                               const TBlueMarbleHeader& layout = TBlueMarbleHeader());
// Writes the grid of a raw picture beside it under a temporary name and
// renames it over any old grid only when whole; the raw file is left as it
// is. progress(fraction) answers false to cancel. False with the reason on
// failure or cancel, the old grid then untouched.
bool ConvertBlueMarbleFile(const std::string& rawPath, const TBlueMarbleHeader& header,
                           const std::function<bool(double)>& progress, std::string* error);
std::vector<std::string> ListBlueMarbleDataSets(const std::string& overlaysFolder);
// The folder the Blue Marble data sets (and raw pictures to convert) are read from.
std::string GetBlueMarbleDataSetFolder(const std::string& overlaysFolder);
bool DescribeBlueMarbleDataSet(const std::string& overlaysFolder, const std::string& name, std::string* text);
