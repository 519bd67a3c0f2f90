#pragma once
// Follows a stream of HRPT frames by frame number and tells which lines are
// consecutive: one line period (166 to 167 ms) after the previous frame.
#include <cstddef>
#include <cstdint>

class CHRPTLineChecker {
public:
    struct Line {
        int frameNumber = -9999;
        int millisecondOfDay = 0;
        int dayOfYear = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
        int millisecond = 0;
        bool consecutive = false;
    };

    // Takes a frame's number and its time bytes: the frame from its last sync
    // word on (frame byte 10), so that bytes 6-7 hold the day word and bytes
    // 8-13 the millisecond words, 16-bit little-endian. False for fewer than 14 bytes.
    bool TakeFrame(int frameNumber, const uint8_t* time, size_t length);

    // Later minus earlier in milliseconds; the largest int for days that are not adjacent.
    static int Difference(const Line& earlier, const Line& later);
    // Line periods between two lines that were both found consecutive; 0 otherwise.
    static int LinesBetween(const Line& earlier, const Line& later);
    // The time of a frame number, counted in line periods from a known line.
    static Line TimeOfFrame(int frameNumber, const Line& from);

    const Line& GetPrevious() const { return m_previous; }
    const Line& GetCurrent() const { return m_current; }
    int GetMinimumWindow() const { return m_minimum; }
    int GetMaximumWindow() const { return m_maximum; }
    void SetMinimumWindow(int ms) { m_minimum = ms; }
    void SetMaximumWindow(int ms) { m_maximum = ms; }

private:
    static void SplitTime(Line& line);

    Line m_previous;
    Line m_current;
    int m_minimum = 166;
    int m_maximum = 167;
};
