#pragma once
// The rules of the map options manager's parameter panel: the projections
// and earth models it offers, which parameters each projection uses, the
// projection descriptions, how the panel follows a map option's navigation
// in "Easy" and "Cartographic (advanced)" mode, and the checks of the number
// fields. No window code: the dialog shows what these answer.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CCartographicNavigation;

class CMapOptionParameters {
public:
    // Projection list and earth model list in list order, as codes.
    static const std::vector<int>& GetProjectionCodes();
    static const std::vector<int>& GetSpheroidCodes();
    // -1 when the code is not listed.
    static int ProjectionIndexOfCode(int code);
    static int SpheroidIndexOfCode(int code);
    // -1 for an index outside the list.
    static int ProjectionCodeOfIndex(int index);
    static int SpheroidCodeOfIndex(int index);

    // The description field's text, with the notes that come before it.
    static std::string GetDescription(int projectionCode, bool easyMode);

    // What the panel shows after a refresh.
    struct TPanel {
        int projectionIndex = -1, spheroidIndex = -1;
        bool spheroidEnabled = false, latitudeEnabled = false, longitudeEnabled = false,
             falseEastingEnabled = false, falseNorthingEnabled = false, parallelsEnabled = false,
             centreOnStationEnabled = false;
        std::string latitudeLabel, longitudeLabel, description;
        std::string latitude, longitude, falseEasting, falseNorthing, parallel1, parallel2, width, height,
            resolution;
        // The map was moved onto the station: the options are unapplied and unsaved.
        bool moved = false;
    };
    // moveCentre moves the map option's centre to a position and answers
    // whether it moved (the map option's own rule); stationValid says whether
    // the station position is known.
    static TPanel Refresh(CCartographicNavigation& navigation, int32_t& autoCentre, bool easyMode, bool reset,
                          bool stationValid, double stationLatitude, double stationLongitude,
                          const std::function<bool(double, double)>& moveCentre);

    enum Field {
        fieldLatitude,
        fieldLongitude, // entered in degrees West
        fieldFalseNorthing,
        fieldFalseEasting,
        fieldParallel1,
        fieldParallel2,
        fieldWidth,
        fieldHeight,
        fieldResolution,
    };
    struct TCheck {
        double value = 0;    // what the field holds afterwards
        std::string text;    // the field's text afterwards
        std::string message; // the warning shown, empty when the entry was accepted
    };
    // The check run when a field loses the focus: clamps the entry, writes it
    // into the navigation and answers the field's new text and any warning.
    // An entry that is not a number keeps the field's previous value.
    static TCheck CheckField(CCartographicNavigation& navigation, Field field, double entry, bool easyMode);
};
