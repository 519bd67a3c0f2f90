/*
 * Cuts an area out of a recorded polar pass and scales it down into a tiled image, then saves that
 * image with its side files as one document. FillSubSampledImage walks the image rows,
 * TSubSampleArea turns each into a raw line and column, and a row source fetches the line through
 * CPassLineReader and writes the reduced pixels. Gaps may be blended over afterwards from the good
 * rows around them. The channel limits chosen beforehand set both the reduction of counts to bytes
 * and the mapping in the plane calibrations, so the two must come from the same TPlaneChoice.
 * Saving collects the files in a set that is committed last.
 */
#include "polar/SubSampler.h"

#include "calibration/Calibration.h"
#include "calibration/CalibrationArray.h"
#include "calibration/PlaneCharacteristics.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "documents/ArchiveFile.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageEnhancement.h"
#include "documents/ImageStatistics.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "navigation/Navigation.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"
#include "polar/HRPTFile.h"
#include "polar/DMSPFrame.h"
#include "polar/HRPTFrame.h"
#include "calibration/AVHRRLine.h"
#include "polar/DataUnit.h"
#include "polar/PolarDataTypes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/uio.h>
#include <thread>

// ------------------------------------------------------------------ settings

CSettings& CPolarOrbiterSubSamplerDlgSettings::CopyFrom(const CSettings& other)
{
    // The base part is copied for any kind of settings. The fields below follow only when the
    // other object is of this class too, so settings of another kind leave them as they are.
    CSettings::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CPolarOrbiterSubSamplerDlgSettings*>(&other); o && o != this) {
        m_multiPlane = o->m_multiPlane;
        m_greyChannel = o->m_greyChannel;
        m_redChannel = o->m_redChannel;
        m_greenChannel = o->m_greenChannel;
        m_blueChannel = o->m_blueChannel;
        m_automaticScaling = o->m_automaticScaling;
        m_subSample = o->m_subSample;
        m_repair = o->m_repair;
        m_enhancementCurve = o->m_enhancementCurve;
        m_displayOverlays = o->m_displayOverlays;
        m_openLastSaved = o->m_openLastSaved;
    }
    return *this;
}

// Channel numbers count from 0 here, so a blue channel of 3 is the fourth channel of the pass.
// MakePlaneCalibrations adds 1 when it has to make up a name for one.
void CPolarOrbiterSubSamplerDlgSettings::SetDefaults()
{
    m_multiPlane = 1;
    m_greyChannel = 0;
    m_redChannel = 0;
    m_greenChannel = 1;
    m_blueChannel = 3;
    m_automaticScaling = 1;
    m_subSample = 1.0;
    m_repair = 1;
    m_enhancementCurve = 1;
    m_displayOverlays = 1;
    m_openLastSaved = 1;
}

namespace {

// Ties a registry value name to the member that holds it, so that reading and writing run over the
// same table and cannot drift apart.
struct TDwordField {
    const char* name;
    uint32_t CPolarOrbiterSubSamplerDlgSettings::*field;
};

// The names are the stored value names: changing one makes a setting saved earlier go unread. The
// sub-sampling factor is not listed, because it is a double and is kept as text by code of its
// own.
constexpr TDwordField kDwordFields[] = {
    {"Multi-plane", &CPolarOrbiterSubSamplerDlgSettings::m_multiPlane},
    {"Grey channel", &CPolarOrbiterSubSamplerDlgSettings::m_greyChannel},
    {"Red channel", &CPolarOrbiterSubSamplerDlgSettings::m_redChannel},
    {"Green channel", &CPolarOrbiterSubSamplerDlgSettings::m_greenChannel},
    {"Blue channel", &CPolarOrbiterSubSamplerDlgSettings::m_blueChannel},
    {"Automatic scaling", &CPolarOrbiterSubSamplerDlgSettings::m_automaticScaling},
    {"Repair", &CPolarOrbiterSubSamplerDlgSettings::m_repair},
    {"Enhancement curve", &CPolarOrbiterSubSamplerDlgSettings::m_enhancementCurve},
    {"Display overlays", &CPolarOrbiterSubSamplerDlgSettings::m_displayOverlays},
    {"Open last saved", &CPolarOrbiterSubSamplerDlgSettings::m_openLastSaved},
};

} // namespace

bool CPolarOrbiterSubSamplerDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset,
                                                      HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // This has to come before the loop, which hands each field's present value on as the fallback.
    // With a reset the fallbacks are the defaults, without one they are whatever the object held
    // before the call.
    if (reset)
        SetDefaults();
    for (const TDwordField& f : kDwordFields) {
        const uint32_t fallback = this->*f.field;
        ReadRegistryDword(&key, f.name, &(this->*f.field), fallback);
    }
    std::string text;
    ReadRegistryString(&key, "Sub-sample", &text, plat::Format("%.10f", m_subSample));
    char* end = nullptr;
    // When the text holds no number, strtod leaves the end pointer at the start of the text, and
    // the factor becomes 1. A stored 0.5 or a NaN gives 1 as well, while 40 is cut to 32.
    const double value = std::strtod(text.c_str(), &end);
    // The factor runs from 1:1 to 1:32; anything else stored is no factor.
    m_subSample = end != text.c_str() && std::isfinite(value) && value >= 1.0 ? std::min(value, 32.0) : 1.0;
    CloseKey(key, openKey);
    return true;
}

bool CPolarOrbiterSubSamplerDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    // The lambda stops at the first value that cannot be written and returns false, so a partial
    // set of values is reported as a failure to WriteInTransaction.
    return WriteInTransaction(root, keyPath, openKey, [&](HKEY* key) {
        for (const TDwordField& f : kDwordFields)
            if (WriteRegistryDword(key, f.name, &(this->*f.field)) != 0)
                return false;
        const std::string text = plat::Format("%.10f", m_subSample);
        return WriteRegistryString(key, "Sub-sample", &text) == 0;
    });
}

// The data type's name is the last part of the path, so each differently named kind of pass keeps
// its own set of dialog settings.
std::string SubSamplerKeyPath(int dataType)
{
    return plat::Format("%s\\%s", "Software\\Brellin\\Zelk\\Sticky things", GetPolarDataTypeName(dataType).c_str());
}

// ------------------------------------------------------------------ limits

int LimitDivisor(int minimum, int maximum)
{
    return CountBinnedValues(minimum, maximum, 8);
}

bool ComputeChannelLimits(const CImageStatistics& statistics, int channel, double clipFraction,
                          TChannelLimits* automatic, TChannelLimits* manual)
{
    // The manual limits are filled before the range is looked up, so they are set even when the
    // function returns false. They span the whole histogram: a size of 1024 gives 0 to 1023, and a
    // size of 0 or 1 gives 0 to 0.
    if (manual) {
        const int size = statistics.GetHistogramSize(channel);
        manual->minimum = 0;
        manual->maximum = size < 2 ? 0 : size - 1;
        manual->divisor = LimitDivisor(manual->minimum, manual->maximum);
    }
    int low = 0, high = 0;
    // Without a range the automatic limits are not touched, so a caller must not use them after a
    // false return unless it had filled them itself.
    if (!statistics.GetRange(channel, &low, &high, clipFraction))
        return false;
    if (automatic) {
        automatic->minimum = low;
        automatic->maximum = high;
        automatic->divisor = LimitDivisor(low, high);
    }
    return true;
}

// Moves one limit and pushes the other along when they would cross, so that an ordered pair stays
// ordered. With limits 100 and 500, moving the minimum to 600 gives 600 and 600. The divisor
// depends on both limits and is worked out again each time.
void MoveChannelLimit(TChannelLimits& limits, bool minimum, int value)
{
    if (minimum) {
        limits.minimum = value;
        limits.maximum = std::max(limits.maximum, value);
    } else {
        limits.maximum = value;
        limits.minimum = std::min(limits.minimum, value);
    }
    limits.divisor = LimitDivisor(limits.minimum, limits.maximum);
}

TPlaneReduction ReductionOf(const TChannelLimits& limits)
{
    // The limits are ints but a reduction holds 16-bit values, so both are clamped before the
    // cast, which would otherwise wrap. The divisor is kept at 1 or more so that it can always be
    // divided by.
    TPlaneReduction r;
    r.minimum = static_cast<uint16_t>(std::clamp(limits.minimum, 0, 65535));
    r.divisor = static_cast<uint16_t>(std::clamp(limits.divisor, 1, 65535));
    return r;
}

uint8_t ReduceCount(int count, TPlaneReduction reduction)
{
    // With a minimum of 100 and a divisor of 4, a count of 90 becomes 0, 500 becomes 400 / 4 =
    // 100, and 1200 becomes 275, which is cut to 255. A divisor of 0 or 1 leaves the difference
    // undivided.
    int v = std::max(count - int(reduction.minimum), 0);
    if (reduction.divisor >= 2)
        v /= reduction.divisor;
    return static_cast<uint8_t>(std::min(v, 255));
}

// ------------------------------------------------------------------ area

int TSubSampleArea::GetWidth() const
{
    // The raw width is divided by the factor and rounded to the nearest pixel: 2048 columns at
    // factor 3 give 682.67, so 683. A factor below 1 counts as 1, and even an empty area yields
    // one pixel, so the image never has a zero side.
    const double w = std::round((right - left) / std::max(factor, 1.0));
    return std::max(1, static_cast<int>(w));
}

int TSubSampleArea::GetHeight() const
{
    const double h = std::round((bottom - top) / std::max(factor, 1.0));
    return std::max(1, static_cast<int>(h));
}

// Finds the raw column and line behind an image pixel. At factor 2.5, x = 3 lies at 7.5; unflipped
// with left = 100 that is column 107. Flipped in an area 1000 columns wide, the ceiling 8 gives
// 1000 - 8 - 1 = 991, so column 1091.
bool TSubSampleArea::ImageToRaw(int x, int y, int out[2]) const
{
    if (!out)
        return false;
    const double sx = x * factor, sy = y * factor;
    // A flipped axis is rounded up because the value is subtracted afterwards: taking the ceiling
    // away from the last column equals the floor of the mirrored position, so both directions end
    // up rounding down in raw coordinates.
    int rx = static_cast<int>(flipColumns ? std::ceil(sx) : std::floor(sx));
    int ry = static_cast<int>(flipLines ? std::ceil(sy) : std::floor(sy));
    if (flipColumns)
        rx = (right - left) - rx - 1;
    if (flipLines)
        ry = (bottom - top) - ry - 1;
    out[0] = rx + left;
    out[1] = ry + top;
    return true;
}

// ------------------------------------------------------------------ pass rows

// Reads the lines first, first + step, ... of a pass on a thread of its own,
// through a raw file of its own, into a ring of units, at most a ring ahead
// of the caller. The unit the caller took last stays its own until it takes
// the next one.
class CPassLineReader::CAhead {
public:
    // The ring's size bounds both the memory for units and how far the thread may run ahead. A
    // single read takes at most half of it.
    static constexpr size_t kSlots = 48;

    CAhead(CPolarOrbiterFile& file, std::unique_ptr<plat::File> raw, int first, int step)
        : m_file(file), m_raw(std::move(raw)), m_next(first), m_expect(first), m_step(step)
    {
        m_slots.resize(kSlots);
        // All units are made before the thread starts, so the thread itself allocates no units. A
        // missing unit is turned into an exception, which StartAhead catches to go on without
        // reading ahead.
        for (Slot& slot : m_slots) {
            slot.unit = m_file.CreateDataUnit();
            if (!slot.unit)
                throw std::bad_alloc();
        }
        // This comes last because Run uses the ring and the other members at once.
        m_thread = std::thread([this] { Run(); });
    }

    ~CAhead()
    {
        {
            // The flag is set under the lock so that it cannot slip in between the reader's check
            // and its wait, where the wake-up would be lost. The join must follow before the
            // members go, as the thread still uses the slots and the file until Run returns.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_read.notify_all();
        m_thread.join();
    }

    // Takes the line when it is the next of the run, or one further along
    // it; false when the caller has left the run.
    bool Take(int line, const CDataUnit** unit, bool* read)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if ((line - m_expect) * m_step < 0)
            return false;
        // Takes slots off the ring until the wanted line turns up; lines in between are dropped. A
        // caller that wants every other line of a run with step 1 therefore uses up two slots per
        // call.
        for (;;) {
            if (m_count == 0 && !m_done) {
                m_takerWaits = true;
                m_taken.wait(lock, [&] { return m_count > 0 || m_done; });
                m_takerWaits = false;
            }
            // Empty with m_done set means that the run has left the pass, so waiting longer would
            // never bring another line.
            if (m_count == 0)
                return false;
            // Moving the tail on gives back the slot held until now, and m_holding keeps the new
            // one out of the reader's reach. The unit handed out stays valid just until the next
            // Take or the end of this object.
            Slot& slot = m_slots[m_tail];
            m_tail = (m_tail + 1) % kSlots;
            --m_count;
            m_holding = true;
            m_expect = slot.line + m_step;
            // Each wake-up is a system call: the reader is woken only when
            // it waits, and then once half the ring is free again.
            if (m_readerWaits && kSlots - m_count >= kSlots / 2)
                m_read.notify_one();
            if (slot.line == line) {
                *unit = slot.unit.get();
                *read = slot.read;
                return true;
            }
            if ((line - slot.line) * m_step < 0)
                return false;
        }
    }

private:
    // One place in the ring. While it is outside the filled range and not held it belongs to the
    // reader thread, which writes it without the lock; once m_count covers it, it belongs to the
    // taker.
    struct Slot {
        int line = 0;
        bool read = false;
        std::unique_ptr<CDataUnit> unit;
    };

    void Run()
    {
        // The thread reads this index by reference and without a lock, so the pass's line index
        // must not change while a reader is running.
        const std::vector<int32_t>& index = m_file.GetLineIndex();
        const int lines = int(index.size());
        // HRPT frames are their bytes as the file holds them: a run of them
        // is read by one call straight into the ring's units. Other records
        // are read as the file reads a scan line.
        const bool direct = dynamic_cast<CHRPTFrameBase*>(m_slots[0].unit.get()) != nullptr;
        const bool swap = direct && m_file.IsBigEndian(true) == 1;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // The held slot counts as occupied, so at most 47 lines are filled while the caller
            // has a unit in hand.
            if (!m_stop && m_count + (m_holding ? 1 : 0) >= kSlots) {
                m_readerWaits = true;
                m_read.wait(lock, [&] { return m_stop || m_count + (m_holding ? 1 : 0) < kSlots; });
                m_readerWaits = false;
            }
            if (m_stop)
                break;
            // Either end of the index finishes the run, depending on the direction. The thread
            // then ends for good; lines already in the ring can still be taken.
            if (m_next < 0 || m_next >= lines) {
                m_done = true;
                m_taken.notify_all();
                break;
            }
            // The slots after the filled ones are neither filled nor held.
            const size_t free = kSlots - m_count - (m_holding ? 1 : 0);
            // With the tail at 40 and 10 slots filled, the next one to fill is (40 + 10) % 48 = 2.
            const size_t first = (m_tail + m_count) % kSlots;
            // Lines whose records follow on in the file, at most half a ring
            // at a time so that the caller gets them in good time.
            int count = 1;
            // Lines join the run while their records move in step with them. Forwards from record
            // 500, following records of 501, 502 and 510 give a count of 3. A negative record
            // stays alone, and ReadRun marks its line as not read.
            const int32_t record = index[size_t(m_next)];
            if (direct && record >= 0)
                while (size_t(count) < std::min(free, kSlots / 2)) {
                    const int line = m_next + count * m_step;
                    if (line < 0 || line >= lines || index[size_t(line)] != record + count * m_step)
                        break;
                    ++count;
                }
            // The file is read without the lock, so the caller can go on taking lines meanwhile.
            // That is sound because these slots are not in m_count yet and m_next is used by this
            // thread alone.
            lock.unlock();
            for (int k = 0; k < count; ++k)
                m_slots[(first + size_t(k)) % kSlots].line = m_next + k * m_step;
            if (direct)
                ReadRun(first, count, record, swap);
            else
                for (int k = 0; k < count; ++k) {
                    Slot& slot = m_slots[(first + size_t(k)) % kSlots];
                    slot.read = m_file.ReadScanLine(*m_raw, slot.line, *slot.unit);
                }
            lock.lock();
            // Raising m_count under the lock is what hands the new slots to the caller, so it must
            // come after they have been filled completely.
            m_next += count * m_step;
            m_count += size_t(count);
            if (m_takerWaits)
                m_taken.notify_one();
        }
    }

    // Reads `count` lines from the slot `first` on, whose records are
    // `record`, record + step, ...; lines the file does not wholly hold are
    // not read, as a single line's read would find.
    void ReadRun(size_t first, int count, int32_t record, bool swap)
    {
        // Here k counts lines in the order of the run, wrapping round the ring's end. The arrays
        // below are in file order instead, which is the reverse when the step is negative.
        auto slotOf = [&](int k) -> Slot& { return m_slots[(first + size_t(k)) % kSlots]; };
        if (record < 0) {
            for (int k = 0; k < count; ++k)
                slotOf(k).read = false;
            return;
        }
        // The first unit's size stands for the whole run. Should any unit differ in size or give
        // no buffer, nothing is read from the file for this run.
        const uint64_t size = slotOf(0).unit->GetSize();
        // The file's order: the lowest record first.
        const int32_t lowest = m_step > 0 ? record : record - (count - 1);
        std::vector<iovec> parts(static_cast<size_t>(count));
        std::vector<CDataUnit*> units(static_cast<size_t>(count), nullptr);
        bool buffers = size > 0;
        for (int k = 0; k < count && buffers; ++k) {
            CDataUnit* unit = slotOf(m_step > 0 ? k : count - 1 - k).unit.get();
            unit->Reset();
            uint8_t* bytes = nullptr;
            uint64_t held = 0;
            buffers = unit->GetBuffer(bytes, held) && unit->GetSize() == size;
            parts[size_t(k)] = {bytes, size_t(size)};
            units[size_t(k)] = unit;
        }
        uint64_t done = 0;
        const uint64_t total = size * uint64_t(count);
        const uint64_t start = uint64_t(lowest) * size;
        // A read may return fewer bytes than asked for, so it is repeated from where it stopped
        // until the run is full, the file ends or an error occurs. An interrupted call is simply
        // tried again.
        while (buffers && done < total) {
            // Past a short read, the parts still to fill.
            size_t part = size_t(done / size);
            // With units of 1000 bytes and 2500 done, reading resumes in part 2 at byte 500. The
            // list is a copy, so the original parts keep their full addresses and lengths for the
            // next round.
            std::vector<iovec> rest(parts.begin() + std::ptrdiff_t(part), parts.end());
            const size_t into = size_t(done % size);
            rest[0].iov_base = static_cast<uint8_t*>(rest[0].iov_base) + into;
            rest[0].iov_len -= into;
            const ssize_t n = ::preadv(m_raw->GetDescriptor(), rest.data(), int(rest.size()), off_t(start + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += uint64_t(n);
        }
        for (int k = 0; k < count; ++k) {
            CDataUnit* unit = units[size_t(k)];
            const uint64_t from = uint64_t(k) * size;
            // Shares the bytes out over the units in file order: 2500 bytes over four units of
            // 1000 give 1000, 1000, 500 and 0. The unit's own IsValid then decides whether it
            // counts as read.
            const uint64_t got = !buffers || done <= from ? 0 : std::min(size, done - from);
            Slot& slot = slotOf(m_step > 0 ? k : count - 1 - k);
            // Entries stay null when the loop above stopped at a unit without a usable buffer, so
            // these lines are marked as not read.
            if (!unit) {
                slot.read = false;
                continue;
            }
            unit->SetBytesFilled(got, true);
            slot.read = unit->IsValid();
            if (slot.read && swap)
                unit->SwapBytes();
        }
    }

    CPolarOrbiterFile& m_file;
    std::unique_ptr<plat::File> m_raw;
    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    // The reader thread sleeps on m_read until there is room or it is stopped; the taker sleeps on
    // m_taken until a line is ready or the run is over.
    std::condition_variable m_read, m_taken;
    // The filled slots are the m_count slots from m_tail on, and a held slot is the one just
    // before m_tail. These, the flags and the wait marks are shared and touched only under m_mutex
    // once the thread runs.
    size_t m_tail = 0, m_count = 0;
    bool m_holding = false, m_stop = false, m_done = false;
    bool m_readerWaits = false, m_takerWaits = false;
    // m_next is the reader thread's next line to fetch and m_expect the line the taker should get
    // next; each is used by its own side only.
    int m_next, m_expect, m_step;
    std::thread m_thread;
};

CPassLineReader::CPassLineReader(CPolarOrbiterFile& file) : m_file(file) {}

CPassLineReader::~CPassLineReader() = default;

bool CPassLineReader::OpenPassFile(std::string* error)
{
    // A reader thread from an earlier opening is ended first, and the remembered line is
    // forgotten, since its unit is about to be replaced. After a failure m_raw is empty, and Read
    // then returns null for each line.
    m_ahead.reset();
    m_unit = m_file.CreateDataUnit();
    m_haveLast = false;
    const std::string path = m_file.GetName(false, true, true);
    m_raw = std::make_unique<plat::File>();
    std::string reason;
    if (!m_unit || path.empty() || !m_raw->Open(path, plat::File::modeRead | plat::File::shareDenyWrite, &reason)) {
        if (error)
            *error = plat::Format("The raw data file \"%s\" could not be opened%s%s.", path.c_str(),
                                  reason.empty() ? "" : ": ", reason.c_str());
        m_raw.reset();
        return false;
    }
    return true;
}

// Reading ahead is only a gain in speed: if the second file cannot be opened or the thread cannot
// be made, m_ahead stays empty and Read fetches each line itself.
void CPassLineReader::StartAhead(int line, int step)
{
    auto raw = std::make_unique<plat::File>();
    if (!raw->Open(m_file.GetName(false, true, true), plat::File::modeRead | plat::File::shareDenyWrite))
        return;
    try {
        m_ahead = std::make_unique<CAhead>(m_file, std::move(raw), line, step);
    } catch (const std::exception&) {
        // No thread or no memory for it: the lines are read here.
        m_ahead.reset();
    }
}

const CDataUnit* CPassLineReader::Read(int line)
{
    if (!m_raw || !m_unit)
        return nullptr;
    // The tile columns of an image row ask for the same line in turn: it is
    // read, and counted when it cannot be, once.
    if (m_haveLast && line == m_lastLine)
        return m_lastRead ? m_lastUnit : nullptr;
    const CDataUnit* unit = nullptr;
    bool read = false;
    // Take refuses once the caller has left the run. The reader is then dropped, which waits for
    // the read it is busy with and ends the life of any unit it had handed out, so a caller must
    // not keep a unit past the next Read.
    if (!m_ahead || !m_ahead->Take(line, &unit, &read)) {
        m_ahead.reset();
        unit = m_unit.get();
        read = m_file.ReadScanLine(*m_raw, line, *m_unit);
        // Line after line (or every other line): the rest of the run is
        // read ahead, line by line in its direction.
        const int step = m_haveLast ? line - m_lastLine : 0;
        if (step != 0 && std::abs(step) <= 2)
            StartAhead(line + (step > 0 ? 1 : -1), step > 0 ? 1 : -1);
    }
    m_haveLast = true;
    m_lastLine = line;
    m_lastRead = read;
    m_lastUnit = unit;
    if (read)
        return unit;
    // Only lines that have a record in the index are counted as unread. A gap in the pass, marked
    // by a negative entry, is a missing line and not a failed read.
    const std::vector<int32_t>& index = m_file.GetLineIndex();
    if (line >= 0 && line < int(index.size()) && index[size_t(line)] >= 0)
        ++m_unread;
    return nullptr;
}

CAVHRRRowSource::CAVHRRRowSource(const std::vector<CPolarOrbiterFile*>& files, const TPlaneChoice& planes)
    : m_planes(planes)
{
    // The order of the files is their priority: FillRow asks the readers in this order and stops
    // at the first that can fill the row. Null entries are left out.
    for (CPolarOrbiterFile* file : files)
        if (file)
            m_readers.push_back(std::make_unique<CPassLineReader>(*file));
}

CAVHRRRowSource::~CAVHRRRowSource() = default;

bool CAVHRRRowSource::Open(std::string* error)
{
    for (auto& reader : m_readers)
        if (!reader->OpenPassFile(error))
            return false;
    return true;
}

int CAVHRRRowSource::GetUnreadLines() const
{
    int unread = 0;
    for (const auto& reader : m_readers)
        unread += reader->GetUnreadLines();
    return unread;
}

std::string CAVHRRRowSource::GetFirstFileName() const
{
    return m_readers.empty() ? std::string() : m_readers.front()->GetFile().GetName(false, true, true);
}

bool CAVHRRRowSource::FillRow(int line, int column, double step, bool reverse, uint8_t* row, int count)
{
    if (count <= 0 || !row)
        return false;
    const TPlaneChoice& p = m_planes;
    for (auto& reader : m_readers) {
        // The cast gives null both for a line that could not be read and for a unit that is no
        // AVHRR line; either way the next file gets its turn with the same line.
        const auto* avhrr = dynamic_cast<const CAVHRRLine*>(reader->Read(line));
        if (!avhrr)
            continue;
        if (!p.multiPlane) {
            if (avhrr->GetChannelBytes(row, column, count, p.grey, step, reverse, p.greyReduction.minimum,
                                       p.greyReduction.divisor))
                return true;
            continue;
        }
        // Straight into a row that can hold 32-bit pixels; a line refuses
        // before it writes, so a failed read leaves the row as it was.
        const bool aligned = reinterpret_cast<uintptr_t>(row) % alignof(uint32_t) == 0;
        if (!aligned)
            m_pixels.resize(size_t(count));
        uint32_t* pixels = aligned ? reinterpret_cast<uint32_t*>(row) : m_pixels.data();
        if (avhrr->GetColourPixels(pixels, column, count, p.red, p.green, p.blue, step, reverse,
                                   p.redReduction.minimum, p.redReduction.divisor, p.greenReduction.minimum,
                                   p.greenReduction.divisor, p.blueReduction.minimum, p.blueReduction.divisor)) {
            if (!aligned)
                std::memcpy(row, m_pixels.data(), m_pixels.size() * 4);
            return true;
        }
    }
    return false;
}

CHRPTRowSource::CHRPTRowSource(CHRPTFileBase& file, const TPlaneChoice& planes)
    : CAVHRRRowSource(std::vector<CPolarOrbiterFile*>{&file}, planes)
{
}

// Channel 0 is the visible file and channel 1 the infrared one. The chosen planes decide once,
// here, which of the two are needed, and the other is neither opened nor read.
CDMSPRowSource::CDMSPRowSource(CPolarOrbiterFile* visible, CPolarOrbiterFile* infrared, const TPlaneChoice& planes)
    : m_planes(planes), m_files{visible, infrared}, m_needed{Uses(planes, 0), Uses(planes, 1)}
{
}

CDMSPRowSource::~CDMSPRowSource() = default;

bool CDMSPRowSource::Uses(const TPlaneChoice& planes, int channel)
{
    if (!planes.multiPlane)
        return planes.grey == channel;
    return planes.red == channel || planes.green == channel || planes.blue == channel;
}

bool CDMSPRowSource::Open(std::string* error)
{
    for (int c = 0; c < 2; ++c) {
        // A needed channel without a file is no error at this point; it gets no reader, and
        // FillRow then returns false for each row.
        if (!m_needed[c] || !m_files[c])
            continue;
        m_readers[c] = std::make_unique<CPassLineReader>(*m_files[c]);
        if (!m_readers[c]->OpenPassFile(error))
            return false;
    }
    return true;
}

int CDMSPRowSource::GetUnreadLines() const
{
    int unread = 0;
    for (const auto& reader : m_readers)
        if (reader)
            unread += reader->GetUnreadLines();
    return unread;
}

bool CDMSPRowSource::FillRow(int line, int column, double step, bool reverse, uint8_t* row, int count)
{
    if (count <= 0 || !row)
        return false;
    const CDMSPImageLine* lines[2] = {nullptr, nullptr};
    // Every needed channel must have the line, since here the files hold different channels and
    // cannot stand in for each other. One unread line makes the whole row a missing one.
    for (int c = 0; c < 2; ++c) {
        if (!m_needed[c])
            continue;
        lines[c] = m_readers[c] ? dynamic_cast<const CDMSPImageLine*>(m_readers[c]->Read(line)) : nullptr;
        if (!lines[c])
            return false;
    }
    const TPlaneChoice& p = m_planes;
    // Guards the array of two against other channel numbers. Such a choice gives null, and the row
    // is reported as not filled.
    auto of = [&lines](int channel) { return channel == 0 || channel == 1 ? lines[channel] : nullptr; };
    if (!p.multiPlane) {
        const CDMSPImageLine* l = of(p.grey);
        return l && l->GetLine8(row, column, count, step, reverse, p.greyReduction.minimum);
    }
    // The pixels start as opaque black and the three components are written into them one after
    // another. They go to the caller's row only when all three have succeeded, so that a failure
    // midway leaves no half-coloured row behind.
    m_pixels.assign(size_t(count), 0xFF000000u);
    const struct {
        int channel;
        TPlaneReduction reduction;
    } planes[3] = {{p.red, p.redReduction}, {p.green, p.greenReduction}, {p.blue, p.blueReduction}};
    for (int component = 0; component < 3; ++component) {
        const CDMSPImageLine* l = of(planes[component].channel);
        if (!l || !l->GetRGBComponent(m_pixels.data(), column, count, component, step, reverse,
                                      planes[component].reduction.minimum))
            return false;
    }
    std::memcpy(row, m_pixels.data(), m_pixels.size() * 4);
    return true;
}

// ------------------------------------------------------------------ row loop

namespace {

// Row y of the image inside the tile that holds it, or null.
uint8_t* TileRow(CImageTile& tile, int y)
{
    // The tile's rectangle is in image rows while the bitmap counts from its own top: in a tile
    // covering rows 256 to 511, image row 300 is bitmap row 44.
    plat::Dib* bitmap = tile.GetBitmap();
    const plat::DibRect& r = tile.GetRect();
    if (!bitmap || y < r.top || y >= r.bottom)
        return nullptr;
    return bitmap->GetLine(y - r.top);
}

bool Cancelled(plat::IProgressNotification* progress)
{
    return progress && progress->IsCancelled();
}

} // namespace

// Fills the rows strictly between two good ones in the tile column that holds x, by blending the
// two. Adjacent good rows leave nothing to do and count as success; false means that a tile could
// not be had or the user cancelled.
bool RepairMissingRows(CTiledImage& image, int x, int lastY, int currentY, plat::IProgressNotification* progress)
{
    const int n = currentY - lastY - 1;
    if (n <= 0)
        return true;
    const int bytes = image.GetBitsPerPixel() / 8;
    CImageTile* lastTile = image.GetTile(image.GetTileIndexAt(x, lastY));
    if (!lastTile)
        return false;
    const int width = lastTile->GetWidth();
    // The last good row is copied, since the tile fetches below may put its tile out of memory,
    // and a pointer into it would then be stale.
    std::vector<uint8_t> last(TileRow(*lastTile, lastY), TileRow(*lastTile, lastY) + size_t(width) * bytes);
    CImageTile* currentTile = image.GetTile(image.GetTileIndexAt(x, currentY));
    if (!currentTile)
        return false;
    const uint8_t* current = TileRow(*currentTile, currentY);
    if (!current)
        return false;
    for (int k = 0; k < n; ++k) {
        const int y = lastY + 1 + k;
        const int index = image.GetTileIndexAt(x, y);
        image.TouchTile(index);
        CImageTile* tile = image.GetTile(index);
        uint8_t* row = tile ? TileRow(*tile, y) : nullptr;
        if (!row)
            return false;
        // The current row's tile may have been read again by GetTile.
        currentTile = image.GetTile(image.GetTileIndexAt(x, currentY));
        current = currentTile ? TileRow(*currentTile, currentY) : nullptr;
        if (!current)
            return false;
        // With good rows 10 and 15, n is 4 and rows 11 to 14 take 0, 0.25, 0.5 and 0.75 of the
        // lower row. Row 11 is therefore a plain copy of row 10.
        const double w = double(k) / n;
        for (int i = 0; i < width; ++i) {
            for (int b = 0; b < bytes; ++b) {
                const size_t at = size_t(i) * bytes + b;
                // In 32-bit pixels the fourth byte is no colour, so it is set to 255 instead of
                // being blended.
                row[at] = bytes == 4 && b == 3 ? 255
                                               : static_cast<uint8_t>(last[at] * (1.0 - w) + current[at] * w);
            }
        }
        if (Cancelled(progress))
            return false;
    }
    return true;
}

bool FillSubSampledImage(CTiledImage& image, const TSubSampleArea& area, IPassRowSource& source, bool repair,
                         plat::IProgressNotification* progress)
{
    const int width = image.GetWidth(), height = image.GetHeight();
    const int bytes = image.GetBitsPerPixel() / 8;
    if (width <= 0 || height <= 0 || (bytes != 1 && bytes != 4))
        return false;
    // Each tile column keeps its own account of good rows, so that a repair
    // blends only rows of one column; the columns are filled side by side,
    // a band of tiles at a time, so that every scan line is read once.
    struct Column {
        int left = 0;
        // -1 means that this column has had no good row yet, so there is nothing for a repair to
        // start from.
        int lastGoodY = -1, lastGoodIndex = -1;
        bool previousFilled = false;
    };
    std::vector<Column> columns;
    for (int x = 0; x < width;) {
        const plat::DibRect rect = image.GetTileRect(image.GetTileIndexAt(x, 0));
        // A tile that does not reach past x would keep this loop from ever ending.
        if (rect.right <= x)
            return false;
        columns.push_back(Column{x});
        x = rect.right;
    }
    const double total = std::max(1, image.GetTileLineCount());
    double done = 0;
    bool ok = true;
    image.BeginCacheScope();
    for (int tileY = 0; ok && tileY < height;) {
        const int bandBottom = image.GetTileRect(image.GetTileIndexAt(0, tileY)).bottom;
        if (bandBottom <= tileY)
            return false;
        for (Column& column : columns) {
            image.TouchTile(image.GetTileIndexAt(column.left, tileY));
            if (column.lastGoodIndex >= 0)
                image.TouchTile(column.lastGoodIndex);
            // Carries the state over the band's edge: for a band starting at row 256, a last good
            // row of 255 means there is no gap, and no repair is started at its first row.
            column.previousFilled = tileY > 0 && column.lastGoodY == tileY - 1;
        }
        for (int y = tileY; ok && y < bandBottom; ++y) {
            for (Column& column : columns) {
                const int index = image.GetTileIndexAt(column.left, tileY);
                // A repair may have read other tiles since the last row.
                CImageTile* tile = image.GetTile(index);
                uint8_t* row = tile ? TileRow(*tile, y) : nullptr;
                if (!row) {
                    ok = false;
                    break;
                }
                const int tileWidth = tile->GetRect().Width();
                // Sources leave the row as it was when they cannot fill it.
                int raw[2];
                bool filled = false;
                // Only the tile's left edge is converted; from there the source walks along the
                // scan line itself by the factor, backwards when the columns are flipped. The
                // result holds the column in raw[0] and the line in raw[1].
                if (area.ImageToRaw(column.left, y, raw))
                    filled = source.FillRow(raw[1], raw[0], area.factor, area.flipColumns, row, tileWidth);
                if (filled) {
                    // A repair is due only at the first good row after a gap, when both neighbours
                    // are known. Gaps above a column's first good row or below its last one have
                    // just one neighbour and stay unfilled.
                    if (repair && !column.previousFilled && column.lastGoodY >= 0 &&
                        !RepairMissingRows(image, column.left, column.lastGoodY, y, progress)) {
                        ok = false;
                        break;
                    }
                    column.lastGoodY = y;
                    column.lastGoodIndex = index;
                }
                column.previousFilled = filled;
                done += tileWidth;
                if (progress) {
                    progress->OnProgress(std::min(1.0, done / total));
                    if (progress->IsCancelled()) {
                        ok = false;
                        break;
                    }
                }
            }
        }
        // The band is done: its tiles go to the file now. A repair that
        // reaches back into it reads its last good row from there.
        for (const Column& column : columns) {
            image.UntouchTile(image.GetTileIndexAt(column.left, tileY));
            if (column.lastGoodIndex >= 0)
                image.UntouchTile(column.lastGoodIndex);
        }
        tileY = bandBottom;
        image.EndCacheScope(true, false);
        image.BeginCacheScope();
    }
    image.EndCacheScope(true, false);
    // The cache is flushed after a cancel or an error too, and a flush that fails turns an
    // otherwise complete image into a failure.
    if (!image.FlushTileCache(true, false))
        ok = false;
    return ok;
}

// ------------------------------------------------------------------ document

namespace {

std::string ExtensionOf(const std::string& name)
{
    // A dot that comes before the last slash belongs to a folder name: "a.b/file" has no
    // extension, while "a.b/file.iti" gives ".iti" with its dot.
    const size_t dot = name.find_last_of('.');
    const size_t slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return name.substr(dot);
}

} // namespace

// Writes the data image, view image, enhancement, overlays if there are any, and the document
// itself, in that order, and commits only when all of them are in the set. The definition's file
// names are changed before anything is written, so they stay changed after a failure.
bool SaveSubSampledDocument(const std::string& path, TSubSampledDocument& document, std::string* error)
{
    // A cancel is reported through this as well, with an empty text, so a caller can tell it from
    // an error by the message being empty.
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    CImageDefinition* d = document.definition;
    if (!d || path.empty())
        return fail("No image to save.");
    plat::IProgressNotification* progress = document.progress;
    std::string folder;
    GetFolderPart(path, folder);
    std::string base;
    GetFileTitle(path, base);

    // The old document's side files of other names go once the new set is in.
    CFileSetWriter set;
    if (plat::FileExists(path)) {
        CImageDefinition old;
        // When the old document cannot be read its side files are unknown, so none are marked for
        // removal and saving goes on.
        if (old.ReadFromFile(path, false)) {
            std::string oldFolder = folder;
            if (!oldFolder.empty() && oldFolder.back() != '/')
                oldFolder += '/';
            if (!old.ViewImageFile.empty() && ExtensionOf(old.ViewImageFile) != ".iti")
                set.RemoveOnCommit(oldFolder + old.ViewImageFile);
            if (!old.DataImageFile.empty() && ExtensionOf(old.DataImageFile) != ".itd")
                set.RemoveOnCommit(oldFolder + old.DataImageFile);
            if (!old.LegacyFrameFile.empty())
                set.RemoveOnCommit(oldFolder + base + ".frm");
            // An overlay the new image does not have must not survive beside it.
            if (!old.OverlaysFile.empty() && document.overlayMetafile.empty())
                set.RemoveOnCommit(oldFolder + old.OverlaysFile);
        }
    }
    std::string composed;
    ComposePath(folder, "", &composed, false);
    if (composed.empty())
        composed = folder;
    if (!composed.empty() && composed.back() != '/')
        composed += '/';

    // The side files are named without their folder and take the document's title. The names
    // cleared here have no file written for them below, so leaving an old one would make the saved
    // document refer to a file outside this set.
    d->DocumentFolder = folder;
    d->ViewImageFile = base + ".iti";
    d->DataImageFile = base + ".itd";
    d->OverlaysFile = document.overlayMetafile.empty() ? std::string() : base + ".nmf";
    d->EnhancementFile = base + ".enh";
    d->AncillaryFile.clear();
    d->NavigationFile.clear();
    d->PaletteFile.clear();
    d->LegacyFrameFile.clear();

    auto report = [&](double fraction) {
        if (progress)
            progress->OnProgress(fraction);
    };
    std::string temporary;
    const std::string dataPath = composed + d->DataImageFile;
    // Add turns the final path into a temporary one, and the callback writes there. A document
    // without a callback fails just like one whose callback returns false.
    if (!set.Add(dataPath, temporary) || !document.writeDataImage || !document.writeDataImage(temporary))
        return fail(plat::Format("The data image could not be written to \"%s\".", dataPath.c_str()));
    if (Cancelled(progress))
        return fail(std::string());
    const std::string viewPath = composed + d->ViewImageFile;
    if (!set.Add(viewPath, temporary) || !document.writeViewImage || !document.writeViewImage(temporary))
        return fail(plat::Format("The view image could not be written to \"%s\".", viewPath.c_str()));
    if (Cancelled(progress))
        return fail(std::string());
    const std::string enhancementPath = composed + d->EnhancementFile;
    // An image without an enhancement gets a default one written, because EnhancementFile has been
    // set in any case. It is declared at this level so that the pointer the lambda captures stays
    // valid.
    TImageEnhancement none;
    TImageEnhancement* enhancement = document.enhancement ? document.enhancement : &none;
    if (!set.AddArchive(enhancementPath, [enhancement](plat::Archive& ar) { enhancement->Serialize(ar); }))
        return fail(
            plat::Format("The enhancement settings could not be written to \"%s\".", enhancementPath.c_str()));
    report(0.33);
    if (Cancelled(progress))
        return fail(std::string());
    if (!d->OverlaysFile.empty()) {
        const std::string overlayPath = composed + d->OverlaysFile;
        if (!set.AddBytes(overlayPath, document.overlayMetafile.data(), document.overlayMetafile.size()))
            return fail(plat::Format("The map overlays could not be written to \"%s\".", overlayPath.c_str()));
    }
    report(0.66);
    if (Cancelled(progress))
        return fail(std::string());
    // The document comes last, as it records the names set above. The commit follows only when it
    // was added, so an earlier failure never gets that far.
    if (!set.AddArchive(path, [d](plat::Archive& ar) { d->Serialize(ar); }) || !set.Commit())
        return fail(plat::Format("The sub-sampled image could not be written to \"%s\".", path.c_str()));
    report(1.0);
    return true;
}

// Fills in the plane records, calibration flag, image type and source of a new image. The
// calibrations are looked up by image plane, not by pass channel, which is the order
// MakePlaneCalibrations puts them in. The navigation must already be in the definition, because
// the Navigated flag is taken from it.
void DescribeSubSampledImage(CImageDefinition& definition, int dataType, const CCalibrationArray& calibrations,
                             const std::vector<int>& planeChannels)
{
    CImageCharacteristics& c = definition.Characteristics;
    c.RemoveAllPlanes();
    const int planes = static_cast<int>(planeChannels.size());
    bool calibrated = false;
    // Visible and near infrared planes differ in band but share calibration type 1; infrared and
    // water vapour share type 2. A plane without a calibration gets 0 for both.
    auto kinds = [](int planeKind, int* band, int* calibration) {
        switch (planeKind) {
        case kPlaneVisible: *band = 1; *calibration = 1; break;
        case kPlaneInfrared: *band = 2; *calibration = 2; break;
        case kPlaneNearInfrared: *band = 4; *calibration = 1; break;
        case kPlaneWaterVapour: *band = 3; *calibration = 2; break;
        default: *band = 0; *calibration = 0; break;
        }
    };
    for (int i = 0; i < planes; ++i) {
        const CCalibration* cal = calibrations.Lookup(i);
        TPlaneCharacteristics record;
        record.Plane = i;
        record.Channel = planeChannels[size_t(i)];
        kinds(cal ? cal->GetPlaneKind() : kPlaneNone, &record.BandType, &record.CalibrationType);
        record.Wavelength = cal ? cal->GetWavelength() : 0.0;
        c.InsertPlane(&record, true);
        // One plane with a valid mapping is enough for the whole image to be marked as calibrated.
        if (cal && cal->IsMappingValid())
            calibrated = true;
    }
    // The depth has to agree with the pixels written: three planes are packed into one 32-bit
    // pixel, and anything else is a single byte per pixel.
    c.BitsPerPixel = planes == 3 ? 32 : 8;
    c.Calibrated = calibrated ? 1 : 0;
    c.Navigated = definition.Navigation ? 1 : 0;
    definition.Calibrations.CopyFrom(calibrations);
    definition.Satellite = SatelliteOfSourceKind(dataType);
    definition.DataFormat = DataFormatOfSourceKind(dataType);
    if (planes == 3) {
        // Three planes always give type 5, whatever their kinds; a single plane's type follows
        // from the kind of its calibration.
        definition.ImageType = 5;
    } else {
        const CCalibration* cal = calibrations.Lookup(0);
        switch (cal ? cal->GetPlaneKind() : kPlaneNone) {
        case kPlaneVisible: definition.ImageType = 1; break;
        case kPlaneInfrared: definition.ImageType = 2; break;
        case kPlaneNearInfrared: definition.ImageType = 6; break;
        case kPlaneWaterVapour: definition.ImageType = 3; break;
        default: definition.ImageType = 0; break;
        }
    }
}

// Makes the image's calibrations from those of the pass, renumbered from channels to planes: red
// 0, green 1 and blue 3 become planes 0, 1 and 2. A plane whose channel has no usable calibration
// is left empty and the others keep their numbers.
void MakePlaneCalibrations(const CCalibrationArray& passCalibrations, const TPlaneChoice& planes, int rawBits,
                           CCalibrationArray& output, std::vector<std::string>* withoutCoefficients)
{
    output.RemoveAll();
    struct TPlane {
        int channel;
        TPlaneReduction reduction;
    };
    std::vector<TPlane> list;
    if (planes.multiPlane)
        list = {{planes.red, planes.redReduction}, {planes.green, planes.greenReduction},
                {planes.blue, planes.blueReduction}};
    else
        list = {{planes.grey, planes.greyReduction}};
    for (size_t i = 0; i < list.size(); ++i) {
        const CCalibration* source = passCalibrations.Lookup(list[i].channel);
        if (source && !source->HasCoefficients()) {
            std::string name = source->GetChannelName();
            // A channel without a name is reported by its number counted from 1, so channel 2
            // appears as "3". A channel used for several planes is listed once.
            if (name.empty())
                name = std::to_string(list[i].channel + 1);
            if (withoutCoefficients &&
                std::find(withoutCoefficients->begin(), withoutCoefficients->end(), name) == withoutCoefficients->end())
                withoutCoefficients->push_back(name);
            continue;
        }
        // The copy is needed because the mapping set below belongs to this image alone; the pass's
        // own calibration keeps its mapping.
        std::unique_ptr<CCalibration> copy = DuplicateCalibration(source);
        if (!copy)
            continue;
        // The mapping takes the same minimum and divisor as the reduction, so that a byte can be
        // led back to counts. By ReduceCount with a minimum of 100 and a divisor of 4, byte 100
        // stands for the counts 500 to 503.
        copy->SetPixelMapping(list[i].reduction.minimum, std::max<int>(1, list[i].reduction.divisor), rawBits, false);
        output.SetAt(static_cast<int>(i), std::move(copy));
    }
}
