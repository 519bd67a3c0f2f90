// Converts coastline text into a map overlay file (".qlo") until the overlay
// tool imports text itself. The input is GMT's multi-segment dump
// ("gmt coast -M ..."): segments headed by a line starting with '>', then one
// "longitude latitude" pair a line. GMT cuts shorelines at the edges of its
// storage bins; pieces whose ends meet are joined again, so that a coastline
// is one polyline and an island a closed ring (the sample tool fills the rings
// to find land).
#include "overlays/OverlayFile.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Point {
    double lon, lat;
};
using Piece = std::vector<Point>;

// Ends meet where GMT printed the same bin corner or edge point twice; -180
// and 180 are the same meridian.
std::pair<long long, long long> Key(const Point& p)
{
    double lon = p.lon;
    if (lon >= 180.0 - 1e-9)
        lon -= 360.0;
    return {std::llround(lon * 1e6), std::llround(p.lat * 1e6)};
}

bool ReadPieces(const std::string& path, std::vector<Piece>* pieces, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::string line;
    size_t lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '>') {
            pieces->emplace_back();
            continue;
        }
        Point p{};
        if (std::sscanf(line.c_str(), "%lf %lf", &p.lon, &p.lat) != 2 || !std::isfinite(p.lon) ||
            !std::isfinite(p.lat) || p.lat < -90 || p.lat > 90 || p.lon < -360 || p.lon > 360) {
            *error = path + ", line " + std::to_string(lineNumber) + ": not a longitude and a latitude";
            return false;
        }
        if (pieces->empty())
            pieces->emplace_back();
        pieces->back().push_back(p);
    }
    return true;
}

std::vector<Piece> JoinPieces(std::vector<Piece> pieces)
{
    std::multimap<std::pair<long long, long long>, size_t> starts;
    std::map<std::pair<long long, long long>, int> endCount;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].size() >= 2 && Key(pieces[i].front()) != Key(pieces[i].back())) {
            starts.emplace(Key(pieces[i].front()), i);
            ++endCount[Key(pieces[i].back())];
        }
    std::vector<bool> used(pieces.size(), false);
    std::vector<Piece> lines;
    auto follow = [&](size_t first) {
        Piece line = pieces[first];
        used[first] = true;
        for (;;) {
            if (Key(line.back()) == Key(line.front()) && line.size() > 2)
                break;
            auto range = starts.equal_range(Key(line.back()));
            size_t next = pieces.size();
            for (auto it = range.first; it != range.second; ++it)
                if (!used[it->second]) {
                    next = it->second;
                    break;
                }
            if (next == pieces.size())
                break;
            used[next] = true;
            line.insert(line.end(), pieces[next].begin() + 1, pieces[next].end());
        }
        lines.push_back(std::move(line));
    };
    // Open lines first from their real beginnings, then what is left forms rings.
    for (size_t i = 0; i < pieces.size(); ++i)
        if (!used[i] && pieces[i].size() >= 2 && endCount.find(Key(pieces[i].front())) == endCount.end())
            follow(i);
    for (size_t i = 0; i < pieces.size(); ++i)
        if (!used[i] && pieces[i].size() >= 2)
            follow(i);
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <GMT multi-segment text> <overlay file.qlo>\n", argv[0]);
        return 2;
    }
    std::vector<Piece> pieces;
    std::string error;
    if (!ReadPieces(argv[1], &pieces, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    const std::vector<Piece> lines = JoinPieces(std::move(pieces));
    plat::MemoryStream out;
    TOverlayRecordHeader header;
    size_t points = 0;
    for (const Piece& line : lines) {
        std::vector<float> latitudes, longitudes;
        for (const Point& p : line) {
            latitudes.push_back(static_cast<float>(p.lat));
            longitudes.push_back(static_cast<float>(p.lon));
        }
        points += line.size();
        WriteOverlayRecords(&out, &latitudes, &longitudes, &header);
    }
    if (!plat::WriteWholeFile(argv[2], out.data().data(), out.data().size(), &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    std::printf("%s: %zu lines, %zu points\n", argv[2], lines.size(), points);
    return 0;
}
