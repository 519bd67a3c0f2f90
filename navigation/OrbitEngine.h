#pragma once
// The orbit engine of the polar passes: two-line elements, SGP4 (near-earth,
// position only), time scales, observation from a station, the scan geometry
// of a pass with forward and inverse scan navigation, and the station-centred
// projections. Angles are radians and longitudes west positive inside the
// engine unless a function says otherwise; times are minutes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class CPdusnav;
struct TStationProjection;

constexpr int kMaxPassLines = 10920;

struct TOrbitRecord {
    char satelliteName[24] = {};
    int16_t passYear = 0, passMonth = 0, passDay = 0, passHour = 0, passMinute = 0, passSecond = 0;
    int16_t scanDirection = 0; // bit 0: lines stored in time order
    int16_t pixelsPerLine = 0;
    int16_t lines = 0;
    // The data-format code of the pass that brought the elements (7 and 11 NOAA HRPT, 12 CHRPT,
    // 10 SeaWiFS); it gives the satellite its data type. Not part of the stored pass navigation.
    int16_t dataFormat = 0;
    float scanAngle = 0; // degrees, half the swathe
    int16_t linesPerSecond = 0;
    int16_t standardMagnitudePresent = 0;
    int16_t newElements = 0;
    int16_t reserved = 0;
    double elementTimeOffset = 0; // minutes
    double meanAnomaly = 0, node = 0, argumentOfPerigee = 0;
    double eccentricity = 0;
    double inclination = 0;
    double meanMotion = 0;          // rad/min
    double halfFirstDerivative = 0; // rad/min^2
    double sixthSecondDerivative = 0;
    double bstar = 0;
    double epoch = 0; // YYDDD.DDDDDDDD
    double standardMagnitude = 0;
    double earthRotationTerm = 0;
    // Pass prediction windows (minutes of the day) and enables.
    int16_t predictionEnable[2] = {};
    int16_t windowFirst[2] = {};
    int16_t windowLast[2] = {};
};

struct TStationRecord {
    char height[12] = {};        // km
    char westLongitude[12] = {}; // degrees
    char latitude[12] = {};      // degrees
    double clockOffset = 0;      // minutes
};

struct TObservation {
    char year[6] = {};
    char month[4] = {};
    char day[4] = {};
    double startMinutes = 0;
    int32_t altitude = 0; // km
    double azimuth = 0;
    double elevation = 0;
    double latitude = 0;      // geocentric, sub-satellite
    double westLongitude = 0; // 0 to below 360
};

struct TAscendingNode {
    double secondsAfterMidnight = 0;
    double westLongitude = 0;
    double nodalPeriod = 0; // seconds
    bool found = false;
};

struct TAttitude {
    int32_t biasValid = 0;
    double pitchBias = 0, rollBias = 0, yawBias = 0;
    int32_t yawSteeringValid = 0;
    double cx = 0, cy = 0, cz = 0;
};

struct TPassGeometry {
    int16_t sensorKind = 0;
    int16_t lines = 0;
    int16_t pixels = 0;
    int16_t reserved = 0;
    double pixelStep = 1.0;
    std::array<std::array<double, 3>, kMaxPassLines> nadir{};
    std::array<std::array<double, 3>, kMaxPassLines> alongStep{};
    std::array<std::array<double, 3>, kMaxPassLines> crossTrack{};
    std::array<int16_t, kMaxPassLines> altitude{};
    double sinScanAngle = 0;
    double cosScanAngle = 0;
    int16_t scanDirection = 0;
};

// The satellite's earth-fixed position (km) and velocity (km/s) at each line's time, as
// SetUpPassGeometry finds them; kept beside the pass geometry, whose whole-km altitudes would
// move the swath edges by up to 1.2 km. Without it the satellite is placed from those altitudes
// and every sample is navigated at its line's time.
struct TSatelliteTrack {
    std::array<std::array<double, 3>, kMaxPassLines> satellite{};
    std::array<std::array<double, 3>, kMaxPassLines> velocity{};
};

// What the pass predictor looks for.
struct TPassPredictionRequest {
    TStationRecord station;
    int days = 1;                           // 1 to 7; anything else counts as 1
    double minimumElevation = 0;            // degrees
    int minimumDuration = 0;                // tenths of a minute
    double bandSouth = -90, bandNorth = 90; // sub-satellite latitudes, degrees
    bool acceptNorthbound = true, acceptSouthbound = true;
};

// One predicted pass; times in minutes after midnight of the pass date.
struct TPredictedPass {
    double rise = 0, set = 0, culmination = 0;
    double culminationElevation = 0, culminationAzimuth = 0; // degrees
    double riseAzimuth = 0, setAzimuth = 0;
    double riseLatitude = 0, setLatitude = 0; // sub-satellite, geocentric degrees
    double bandEntry = 0, bandExit = 0;
    // 8 plus bit 0 southbound (the rise lies north of the set), bit 1 culmination east of the
    // station (azimuth 10 to 169 degrees), bit 2 overhead (89 degrees or more): the pass direction
    // codes of the pass files.
    int directionCode = 8;
};

constexpr int kMaxPredictedPasses = 100;

// Outcome of a propagation (`COrbitEngine::Propagate`).
enum : int {
    kPropagationOk = 0,
    kPropagationDeepSpace = 1,    // period of 225 minutes or more: outside the near-earth model
    kPropagationBadElements = 2,  // eccentricity outside [0, 1) or mean motion not positive
    kPropagationEccentricity = 3, // drag has driven the eccentricity out of range
    kPropagationDecayed = 4,      // the satellite is below the earth's surface
};

class COrbitEngine {
public:
    COrbitEngine();
    ~COrbitEngine();
    COrbitEngine(const COrbitEngine&) = delete;
    COrbitEngine& operator=(const COrbitEngine&) = delete;

    // Two-line elements.
    // Both answer 0, -10 (no file or no such satellite) or -30 (a damaged set, or one outside the
    // near-earth model); error, when given, says why in a sentence.
    static int16_t FindTwoLineElements(const std::string& path, const std::string& satelliteName,
                                       std::string* nameLine, std::string* line1, std::string* line2,
                                       std::string* error = nullptr);
    static int16_t ReadTwoLineElements(const std::string& path, const std::string& satelliteName,
                                       TOrbitRecord* record, std::string* error = nullptr);
    // The element set of a satellite (name up to 23 characters) read on from an open stream:
    // 0, -1 when the name does not come, -2 for a damaged element line, -3 for a failed checksum.
    static int ReadTwoLineElementsFromStream(std::FILE* stream, const std::string& satelliteName,
                                             TOrbitRecord* record);
    // Empty when the two lines' fields are numbers of their kind in their columns, else why not.
    static std::string CheckElementFields(const std::string& line1, const std::string& line2);
    // Fills the element fields of a record from the three lines of a set already found.
    static void ParseTwoLineElements(const std::string& nameLine, const std::string& line1,
                                     const std::string& line2, TOrbitRecord* record);
    static int GetElementAge(const TOrbitRecord* record);

    static bool TwoLineChecksum(const std::string& line);
    static double DecodeTLEExponent(const std::string& text);
    static double DegreesTextToRadians(const char* text);
    static long DayNumberOfDate(int year, int monthIndex, int day);
    static bool IsLeapYear(int year);
    static double ReduceAngle(double angle);
    static double Truncate(double x);
    // Right-handed rotations of a vector about the x and the z axis.
    static void RotateAboutX(double v[3], double angle);
    static void RotateAboutZ(double v[3], double angle);
    // Fixed-size name fields: blanks become string ends, and leading string ends are skipped.
    static void BlanksToStringEnds(char* text, size_t size);
    static const char* SkipLeadingStringEnds(const char* text, size_t size);
    static void CartesianToLonLatRadius(const double v[3], double* lon, double* lat, double* radius);
    static double EpochToJDMinutes(double epoch);

    // Takes over the elements of a record for the next propagation.
    void TakeOverElements(TOrbitRecord* record);
    // Answers kPropagationOk with the position set, otherwise the reason the elements give no
    // position at that time (the position is then left as it was).
    int Propagate(double tsince);
    int GetPropagationStatus() const { return m_propagationStatus; }
    static const char* GetPropagationErrorText(int status);
    void SetStation(const TStationRecord& station);
    void SetPassDate(TObservation* observation, bool dateOnly);
    double ComputeSiderealTime(double jdMinutes);
    void SetUpPrecession();
    void ObserveSatellite(double jdMinutes);
    // LocateAtPassStart and FindAscendingNode answer -3 when the orbit cannot be propagated
    // (GetPropagationStatus tells why).
    int16_t LocateAtPassStart(const TStationRecord& station, TOrbitRecord* record, TObservation* observation);
    // LocateAtPassStart for the sun: its look angles and sub-solar point at the pass start, its
    // distance (millions of km) in the altitude.
    int16_t LocateSunAtPassStart(const TStationRecord& station, TOrbitRecord* record,
                                 TObservation* observation);
    int16_t FindAscendingNode(const TStationRecord& station, TOrbitRecord* record, TObservation* observation,
                              TAscendingNode* node);
    double GetSemiMajorAxisKm();
    // The passes over the request's station from midnight of the observation's date on, inside the
    // record's prediction windows; at most kMaxPredictedPasses. Answers their number, or -3 when the
    // elements cannot be propagated.
    int PredictPasses(const TPassPredictionRequest& request, TOrbitRecord* record, TObservation* date,
                      TPredictedPass* passes);
    // Mean sun direction (unit vector, mean equator and equinox) at JD minutes.
    void GetSunVector(double jdMinutes, double out[3]) const;

    // Scan geometry and scan navigation.
    // False when a line's time cannot be propagated; the geometry is then unusable.
    bool SetUpPassGeometry(const TOrbitRecord& orbit, const TAttitude& attitude, TPassGeometry& geometry,
                           TSatelliteTrack* track = nullptr);
    void SetLineTime(int index, int32_t ms);
    void ClearLineTimes();
    // Takes a table of line times (zeros for missing lines) and, for AVHRR's six lines a second,
    // extends it at both ends with the mean spacing.
    void LoadLineTimes(const int32_t* times, int count);
    int32_t GetLineTime(int index) const;
    void ScanToLatLon(int pixel, int line, float* latitude, float* westLongitude, int16_t* altitude,
                      const TPassGeometry& geometry, const TSatelliteTrack* track = nullptr);
    void SetUpInverseNavigation(const TPassGeometry& geometry, float columnScale, float lineScale,
                                int16_t firstColumn, int16_t firstLine, const TSatelliteTrack* track = nullptr);
    // The sample and the line whose centres the forward navigation puts nearest the place, as
    // nearest-neighbour resampling of the pass's places finds them: every road from a place into
    // the pass (reprojection, exports, overlays, read-outs) comes here.
    bool LatLonToScan(float latitude, float eastLongitude, int16_t* pixel, uint16_t* line);
    void LatLonToScanPixel(float latitude, float eastLongitude, int16_t* pixel, int16_t* line);
    // The same inversion before it is cut to whole samples and lines: LatLonToScan's pixel is the
    // whole part of *sample and its line that of *line (both counted as LatLonToScan counts them;
    // a line reaches half a line either side of its samples), so that positions between such
    // answers may be interpolated. A place beside the swath has a sample below 0 or from the
    // sample count on, and one beyond the pass's ends a line below 0 or from the line count on,
    // where LatLonToScan finds none.
    bool LatLonToScanPosition(float latitude, float eastLongitude, double* sample, double* line);
    // LatLonToScan for a place known to lie near line `nearLine` and, like the places around it,
    // within the forward navigation's reach: the line is sought from there, and the forward check
    // is left out.
    bool LatLonToScanNear(float latitude, float eastLongitude, int nearLine, int16_t* pixel, uint16_t* line);
    void GetScanAngle(int16_t pixel, double* degrees, const TPassGeometry& geometry) const;

    // Station-centred projections.
    bool ProjectToStationView(const TStationProjection& projection, float latitude, float westLongitude,
                              int16_t* column, int16_t* line);
    bool StationViewToLatLon(int16_t westOffset, int16_t northOffset, float* latitude, float* westLongitude,
                             const TStationProjection& projection);
    CPdusnav* GetFullDiscConverter() { return m_pdus.get(); }

    // Outputs of the last observation.
    double m_position[3] = {}; // earth radii
    double m_azimuth = 0, m_elevation = 0, m_range = 0;
    double m_rightAscension = 0, m_declination = 0, m_topoRange = 0;
    double m_subLongitude = 0, m_subLatitude = 0, m_subAltitude = 0; // east longitude, geocentric latitude
    double m_magnitude = 0;
    double m_sunElevationAtSatellite = 0;
    bool m_geographicLongitudes = true;

    double m_epochMinutes = 0; // JD minutes
    double m_clockOffset = 0;
    double m_elementTimeOffset = 0;
    long m_passJDN = 0;
    double m_passStartMinutes = 0;

private:
    void SetProjection(const TStationProjection& projection);
    // The sun's direction (unit vector, mean equator and equinox) at JD minutes.
    void GetSunDirection(double jdMinutes, double out[3]) const;
    double MinutesSinceEpoch(double clockMinutes) const;
    // The common start of the pass operations: a record with new elements hands them over,
    // together with the station and the pass date.
    void BeginPass(const TStationRecord& station, TOrbitRecord* record, TObservation* observation);
    // Propagates to a time in minutes since epoch and observes the satellite there; false when
    // the propagation fails.
    bool ObserveAt(double minutesSinceEpoch);
    // The sub-satellite west longitude of the last observation, 0 to below 360 degrees.
    double SubWestLongitudeDegrees() const;

    // Constants.
    const double m_j2000 = 3530224800.0;
    const double m_keplerTolerance = 1.0e-6;
    const double m_twoThirds = 0.6666666666666666;
    const double m_j3 = -2.53881e-6;
    const double m_k2 = 5.41308e-4;
    const double m_k4 = 6.2098875e-7;
    const double m_ke = 0.0743669161;
    const double m_meanRadius = 0.998882406;
    const double m_q0ms4 = 1.88027916e-9;
    const double m_s = 1.01222928;
    const double m_obliquity = 0.4090906322570375;
    double m_sinObliquity, m_cosObliquity;
    const double m_flattening = 0.00335281066;

    // Elements.
    double m_xmo = 0, m_xnodeo = 0, m_omegao = 0, m_eo = 0, m_xincl = 0, m_xno = 0, m_xndt2o = 0,
           m_xndd6o = 0, m_bstar = 0;
    double m_standardMagnitude = 0;
    bool m_standardMagnitudePresent = false;
    bool m_needsInit = true;
    int m_initStatus = kPropagationOk;
    int m_propagationStatus = kPropagationOk;

    double m_precession[3][3] = {};
    double m_stationHeight = 0, m_stationLon = 0, m_sinLat = 0, m_cosLat = 0;
    double m_stationAxis = 0, m_stationZ = 0; // m_stationZ kept negated
    double m_daysSince1950 = 0;

    // SGP4 derived terms.
    double m_aodp = 0, m_xnodp = 0, m_c1 = 0, m_c4 = 0, m_c5 = 0, m_d2 = 0, m_d3 = 0, m_d4 = 0;
    double m_xmdot = 0, m_omgdot = 0, m_xnodot = 0, m_xnodcf = 0, m_t2cof = 0, m_t3cof = 0, m_t4cof = 0,
           m_t5cof = 0;
    double m_omgcof = 0, m_xmcof = 0, m_eta = 0, m_delmo = 0, m_sinmo = 0, m_xlcof = 0, m_aycof = 0;
    double m_cosio = 0, m_sinio = 0, m_x3thm1 = 0, m_x1mth2 = 0, m_x7thm1 = 0;
    double m_workBstar = 0;
    bool m_simple = false;

    std::unique_ptr<int32_t[]> m_lineTimes;

    // Scan navigation state.
    int m_sensorKind = 0, m_lines = 0, m_pixels = 0, m_reserved = 0;
    double m_step = 1.0;
    int m_scanDirection = 0;
    double m_scanAngle = 0, m_sinScan = 0, m_cosScan = 0;
    // False where the place lies far off the pass's ends or, for a place within the swath's width,
    // the forward navigation does not come back near it; *inside false where the place lies beside
    // the swath or more than half a line beyond its first or last line. *linePosition (when
    // asked for) is the line the place lies at between the lines' samples, whose nearest whole
    // number is *line. nearLine >= 0: the place is known to lie within the swath's reach near
    // that line (see LatLonToScanNear).
    bool InvertScan(float latitude, float eastLongitude, int nearLine, double* sample, double* linePosition,
                    bool* inside, int* pixel, int* line);
    std::unique_ptr<TPassGeometry> m_inverseGeometry;
    std::unique_ptr<TSatelliteTrack> m_inverseTrack;
    float m_columnScale = 1, m_lineScale = 1;
    int16_t m_firstColumn = 0, m_firstLine = 0;
    int m_lineOrder = 0;
    double m_localRadius = 0;

    // Station projection state.
    int m_projCode = -1;
    float m_projLat = 0, m_projLon = 0;
    double m_projSinLat = 0, m_projCosLat = 0, m_projScale = 1;
    int m_projWidth = 0, m_projHeight = 0, m_projFirstColumn = 0, m_projFirstLine = 0;
    double m_projNorthing = 0;

    std::unique_ptr<CPdusnav> m_pdus;
};
