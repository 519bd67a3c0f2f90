/*
 * Scans folders of Dundee and Quorum recordings into the source list and reads their frames for
 * the import. The Dundee scan takes satellite, time and line count from a text file beside the
 * recording, the Quorum scan from the recording's own first two units. Both then look the
 * satellite up, update its orbital elements, size the line index and find the byte order while the
 * source is open. A recording that fails on the way is skipped, and the scan goes on with the
 * next. The ReadNextFrame overrides deal with header units before they swap a big-endian frame, as
 * those units are recognised in file order.
 */
#include "polar/RawImporters.h"

#include "core/DateTime.h"
#include "core/Path.h"
#include "navigation/SatelliteSettings.h"
#include "navigation/TextFile.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <sstream>

using plat::Format;

namespace {

// Headers are a dozen short lines; anything larger is not one.
constexpr uint64_t kMaxHeaderBytes = 64 * 1024;
// Longer than any pass a polar orbiter gives in one sight of a station.
constexpr int kMaxHeaderLines = 100000;

// Accepts an optional sign and digits, with no blanks. Nine characters at most keep the value, up
// to 999999999, within an int. On failure the target is left untouched.
bool ParseInt(const std::string& text, int* value)
{
    if (text.empty() || text.size() > 9)
        return false;
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size())
        return false;
    for (size_t k = i; k < text.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(text[k])))
            return false;
    *value = std::atoi(text.c_str());
    return true;
}

std::string TitleOf(const std::string& path)
{
    std::string title;
    if (!GetFileTitle(path, title))
        title = path;
    return title;
}

// Joins two bytes with the low one first, whatever the byte order of the machine: 00 80 gives
// 0x8000. The caller must see to it that byte 2k+1 lies within the unit.
uint16_t Word(const uint8_t* unit, uint64_t k)
{
    return static_cast<uint16_t>(unit[2 * k] | (unit[2 * k + 1] << 8));
}

} // namespace

// ------------------------------------------------------------------ Dundee

namespace {

// A Dundee recording may start with a unit of the station's own, named by its text.
bool StartsWithDundeeUnit(const std::string& path)
{
    char start[6] = {};
    const int fd = plat::OpenRegularFile(path);
    if (fd < 0)
        return false;
    // A file of fewer than six bytes gives a short read and so counts as having no such unit.
    const bool read = ::pread(fd, start, sizeof start, 0) == ssize_t(sizeof start);
    ::close(fd);
    return read && std::string(start, sizeof start) == "Dundee";
}

} // namespace

CDundeeImporter::CDundeeImporter() : CHRPTImporter("Dundee standard raw")
{
}

// The header is known by line position, not by its labels: eleven lines are needed, and the value
// is what follows the first blank. Fields are stored as they are checked, so after a false result
// the header may be partly filled and must not be used.
bool CDundeeImporter::ParseDundeeHeader(const std::string& text, TDundeeHeader* header)
{
    if (!header)
        return false;
    std::vector<std::string> values;
    std::istringstream in(text);
    std::string line;
    while (values.size() < 11 && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t space = line.find(' ');
        // A line without a blank still adds an empty value; leaving it out would shift the
        // positions of the lines after it.
        values.push_back(space == std::string::npos ? std::string() : TrimBlanks(line.substr(space + 1)));
    }
    if (values.size() < 11)
        return false;
    int number = 0;
    if (!ParseInt(values[1], &number) || number < 0 || number > 99)
        return false;
    // Numbers below 51 keep their text, so 19 becomes "NOAA 19". From 51 on the number turns into
    // a letter: 51 + 14 = 65 is 'A', hence "Dundee Metop-A", and 52 gives 'B'. The result must
    // match a name in the satellite list.
    header->satelliteName = number < 51 ? Format("NOAA %s", values[1].c_str())
                                        : Format("Dundee Metop-%c", static_cast<char>(number + 14));
    // Just the first letter counts, in either case. An empty or other word gives 4, the northbound
    // code.
    header->direction = !values[2].empty() && std::toupper(static_cast<unsigned char>(values[2][0])) == 'S' ? 5 : 4;
    if (!ParseInt(values[8], &header->lines) || header->lines > kMaxHeaderLines)
        return false;
    int hour, minute, second, unused, day, month, year;
    if (std::sscanf(values[10].c_str(), "%d %d %d %d %d %d %d", &hour, &minute, &second, &unused, &day, &month,
                    &year) != 7)
        return false;
    // A second of 60 is let through for leap seconds. The order in the line is hour, minute,
    // second, an ignored number, day, month, year, so "12 34 56 0 7 3 2010" is 7 March 2010.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 || day < 1 || day > 31 ||
        month < 1 || month > 12 || year < 1970 || year > 9999)
        return false;
    header->start = MakeUTCTime(year, month, day, hour, minute, second).GetTime();
    return true;
}

bool CDundeeImporter::ReadDundeeHeader(const std::string& path, TDundeeHeader* header)
{
    if (!header)
        return false;
    std::string text;
    return ReadNavigationTextFile(path, &text, kMaxHeaderBytes) && ParseDundeeHeader(text, header);
}

bool CDundeeImporter::ReadNextFrame(bool* skip)
{
    if (!CPolarOrbiterImporter::ReadNextFrame(skip))
        return false;
    auto* frame = dynamic_cast<CHRPTFrameBase*>(m_unit.get());
    // The station's own unit is text and no scan line, so it is marked for skipping and its bytes
    // stay unswapped.
    if (frame && frame->IsDundeeHeader())
        *skip = true;
    else if (m_sourceFile && m_sourceFile->IsBigEndian(true) == 1)
        m_unit->SwapBytes();
    return true;
}

void CDundeeImporter::ScanSourceFolder()
{
    CPolarOrbiterImporter::ScanSourceFolder();
    for (const char* pattern : {"*.dat", "*.hrpt"}) {
        for (const std::string& match : FindImportFiles(m_settings.m_inputPath, pattern)) {
            std::string folder;
            GetFolderPart(match, folder);
            const std::string title = TitleOf(match);
            std::string headerPath;
            // Header and elements share the recording's title: pass.dat needs pass.txt and
            // pass.tle in the same folder, and a pass.hrpt there would use the same two.
            ComposePath(folder, title + ".txt", &headerPath);
            TDundeeHeader header;
            if (!ReadDundeeHeader(headerPath, &header)) {
                AddScanNote(match, "was left out: its header cannot be read.");
                continue;
            }
            CSatelliteSettings settings;
            if (!FindListedSatellite(header.satelliteName, &settings)) {
                // Unlisted satellites are counted by name and get no scan note.
                CountUnlistedSatellite(header.satelliteName);
                continue;
            }
            settings.m_elementFileName = title + ".tle";
            settings.m_tbusFileName.clear();
            // The element file must be named in the settings before this call, which gets the
            // folder separately. The direction used below is read after it, from the updated
            // settings.
            if (!settings.UpdateOrbitalElements(folder, CTime(header.start), header.lines)) {
                AddScanNote(match, "was left out: its elements cannot be read.");
                continue;
            }
            // The pass's own elements tell its direction; the header's word
            // is only what the receiving station wrote and may be wrong.
            const int direction = settings.GetPassDirection() != 0 ? settings.GetPassDirection() : header.direction;
            try {
                auto file = std::make_unique<CHRPTFile>(header.start, 0, direction, settings, 0.0, 0.0, 0.0);
                file->SetPath(match);
                // The list shows the lines the file holds, not more than its header claims.
                std::error_code ec;
                const uintmax_t size = std::filesystem::file_size(match, ec);
                // A size that cannot be read counts as no frames. The division drops an incomplete
                // last frame, which CheckWholeUnits reports further down.
                uint64_t frames = ec ? 0 : size / hrpt::kUnpackedFrameSize;
                if (frames > 0 && StartsWithDundeeUnit(match))
                    --frames;
                int lines = header.lines;
                // With 5000 lines in the header and 4801 units, the first being the station's own,
                // 4800 frames remain and the list shows 4800. The max keeps a negative line count
                // from turning into a huge unsigned number; SizeLineIndex makes such a count zero
                // lines.
                if (frames < static_cast<uint64_t>(std::max(0, lines))) {
                    AddScanNote(match, Format("holds %llu frames although its header names %d lines.",
                                              static_cast<unsigned long long>(frames), header.lines)
                                           .c_str());
                    lines = static_cast<int>(frames);
                }
                file->SizeLineIndex(lines);
                CheckWholeUnits(match, hrpt::kUnpackedFrameSize);
                if (OpenSource(file.get()))
                    DetectByteOrder(file.get());
                CloseSource();
                // A negative answer means the byte order is still unknown; 0 and 1 both let the
                // file into the list.
                if (file->IsBigEndian(false) < 0) {
                    AddScanNote(match, "was left out: none of its frames starts with the HRPT frame sync, in either "
                                       "byte order, so it holds no HRPT data.");
                    continue;
                }
                m_sourceList.push_back(std::move(file));
            } catch (const std::bad_alloc&) {
                // The file object is already destroyed when this handler runs, so the source must
                // not stay open on its behalf.
                CloseSource();
            }
        }
    }
}

// ------------------------------------------------------------------ Quorum

CQuorumImporter::CQuorumImporter() : CHRPTImporter("Quorum standard raw")
{
}

// Three units of a recording are not scan lines, so 4803 units give 4800. Testing for more than
// three first keeps the unsigned subtraction from wrapping, and the cap keeps the result within an
// int.
int CQuorumImporter::LinesOfSize(uint64_t bytes)
{
    const uint64_t units = bytes / kUnitSize;
    return units > 3 ? static_cast<int>(std::min<uint64_t>(units - 3, 0x7FFFFFFF)) : 0;
}

// Recognises two kinds of header unit by their first two words: 0x8000 0x8100 carries the start
// time, 0x8000 0x8000 the satellite name and two element lines. Other units give false and leave
// the header as it was, so ordinary frames may be passed in too. The size of at least 10 bytes
// covers words 0 to 4, which the time branch reads.
bool CQuorumImporter::TakeHeaderUnit(const uint8_t* unit, uint64_t size, TQuorumHeader* header)
{
    if (!unit || !header || size < 10)
        return false;
    const uint64_t words = size / 2;
    const uint16_t w0 = Word(unit, 0), w1 = Word(unit, 1);
    if (w0 != 0x8000)
        return false;
    if (w1 == 0x8100) {
        // The high word comes first: 0x4B3D and 0x2A00 make 0x4B3D2A00.
        header->startTime = (uint32_t(Word(unit, 3)) << 16) | Word(unit, 4);
        header->timeSeen = 1;
        return true;
    }
    if (w1 != 0x8000)
        return false;
    std::string texts[3];
    uint64_t k = 3;
    // Each text has one character per word, in the low byte, and ends with a zero word; "AB" is
    // 0x0041 0x0042 0x0000. A text that reaches the end of the unit without its zero word makes
    // the whole unit refused.
    for (std::string& text : texts) {
        while (k < words && Word(unit, k) != 0)
            text += static_cast<char>(Word(unit, k++) & 0xFF);
        if (k >= words)
            return false;
        ++k;
    }
    const std::string elements = texts[1] + "\r\n" + texts[2];
    // Texts that do not fit their fields are refused whole rather than cut:
    // a cut element line would be read as other elements.
    if (texts[0].size() >= sizeof header->satelliteName || elements.size() >= sizeof header->elementText)
        return false;
    std::memset(header->satelliteName, 0, sizeof header->satelliteName);
    std::memcpy(header->satelliteName, texts[0].data(), texts[0].size());
    std::memset(header->elementText, 0, sizeof header->elementText);
    std::memcpy(header->elementText, elements.data(), elements.size());
    header->nameSeen = header->elementsSeen = 1;
    return true;
}

bool CQuorumImporter::ReadNextFrame(bool* skip)
{
    if (!m_source.IsOpen() || !skip || !CPolarOrbiterImporter::ReadNextFrame(skip))
        return false;
    // This must come before the swap: the header words are read low byte first as they stand in
    // the file, even when the frames are big-endian. The result is ignored, since most units are
    // no headers and the flags in m_header tell what was found.
    TakeHeaderUnit(m_unit->GetData(), m_unit->GetHeldBytes(), &m_header);
    if (m_sourceFile && m_sourceFile->IsBigEndian(true) == 1)
        m_unit->SwapBytes();
    return true;
}

void CQuorumImporter::ScanSourceFolder()
{
    CPolarOrbiterImporter::ScanSourceFolder();
    for (const std::string& match : FindImportFiles(m_settings.m_inputPath, "*.N??")) {
        std::unique_ptr<CHRPTFile> file;
        try {
            // OpenSource needs a file object before anything is known of the pass, so it starts
            // with placeholders that are filled in at the end of the loop.
            file = std::make_unique<CHRPTFile>(0, 0, 0, CSatelliteSettings(), 0.0, 0.0, 0.0);
        } catch (const std::bad_alloc&) {
            continue;
        }
        file->SetPath(match);
        if (!OpenSource(file.get())) {
            CloseSource();
            continue;
        }
        // Without this, name, elements or time of the previous recording would pass for those of a
        // file that lacks them.
        m_header = TQuorumHeader();
        bool skip = false;
        // The name unit and the time unit may come in either order, as each sets its own flags. A
        // failed read leaves flags at zero and is caught by the test below.
        for (int n = 0; n < 2; ++n)
            ReadNextFrame(&skip);
        const std::string title = TitleOf(match);
        const int lines = LinesOfSize(m_source.GetLength());
        file->SizeLineIndex(lines);
        if (!(m_header.nameSeen && m_header.elementsSeen && m_header.timeSeen)) {
            AddScanNote(match, "was left out: it has no readable Quorum header (satellite, elements and time).");
            CloseSource();
            continue;
        }
        CheckWholeUnits(match, kUnitSize);
        const std::string name = m_header.satelliteName;
        CSatelliteSettings settings;
        if (!FindListedSatellite(name, &settings)) {
            CountUnlistedSatellite(name);
            CloseSource();
            continue;
        }
        // The elements go through a file of a private name in the temporary
        // folder: a scan writes nothing into the user's folders, never
        // replaces a file of theirs, and the file goes whatever the outcome.
        std::string folder, elementPath;
        if (!GetTempFolder(folder) || !MakeTempFileName(folder, "TLE", elementPath)) {
            CloseSource();
            continue;
        }
        // This makes the usual three-line element set: the name, then the two element lines, which
        // TakeHeaderUnit has already joined with a line break.
        const std::string elements = name + "\r\n" + m_header.elementText;
        bool ok = plat::WriteWholeFile(elementPath, elements.data(), elements.size());
        if (ok) {
            std::string elementName;
            GetFileName(elementPath, elementName);
            settings.m_elementFileName = elementName;
            settings.m_tbusFileName.clear();
            ok = settings.UpdateOrbitalElements(folder, CTime(m_header.startTime), lines);
        }
        std::remove(elementPath.c_str());
        if (!ok) {
            AddScanNote(match, "was left out: its elements cannot be read.");
            CloseSource();
            continue;
        }
        // The temporary file is gone by now, so the settings name an element file after the
        // recording's title instead.
        settings.m_elementFileName = title + ".tle";
        file->SetPath(match);
        file->SetPassStart(m_header.startTime);
        file->SetPassDirection(settings.GetPassDirection());
        // The source has to be open still, so this stands before CloseSource.
        DetectByteOrder(file.get());
        CloseSource();
        // The file was built with default settings; the updated ones, elements included, replace
        // them before it enters the list.
        file->GetSatelliteSettings() = settings;
        m_sourceList.push_back(std::move(file));
    }
}
