/*
 * Gives each kind of instrument packet a type over one common base, which holds the instrument
 * header and source data lengths, the nominal period and whether a primary header is present.
 * Callers fill a packet from a handle, a file or a buffer, then ask for its parts or measure it
 * against a reference time to find gaps. Primary header access depends on the presence flag, so it
 * fails for units stored without one. The AVHRR packet is also an image line, so image and
 * calibration code can read it through that interface. Two factory functions choose the type from
 * an APID.
 */
#pragma once
// The instrument packets of the Metop AHRPT broadcast: CCSDS source packets
// of a fixed size per APID whose data field opens with a level-1 time code,
// then an instrument header and the source data. A unit may also be stored
// without its primary header (and trailer), as older archives did.
#include "calibration/AVHRRLine.h"
#include "polar/CPPDU.h"

#include <cstdint>
#include <memory>

class CTimeStamp;
class CCCSDSLevel1TimeCode;
class CImageStatistics;

namespace ahrpt {
inline constexpr uint64_t kTimeCodeLength = 8;
// The time code and the source data take 8 + 12944 of these 12958 bytes, which leaves 6 for the
// instrument header. A change to one length has to be matched in the others.
inline constexpr uint64_t kAVHRRDataField = 12958;
// These bytes hold 103552 bits, that is 10355 whole 10-bit words with 2 bits over, so 10354 is the
// last word index that lies fully inside.
inline constexpr uint64_t kAVHRRSourceData = 12944;
inline constexpr int kAVHRRSamples = 2048;
inline constexpr int kAVHRRChannels = 5;
inline constexpr int kMaxAVHRRPackets = 5440;
// This and the two constants below count 10-bit words, not bytes. The 2048 samples of 5 channels
// take 10240 words, and 55 + 10240 = 10295 is where the post-earth words begin.
inline constexpr int kEarthWord = 55;
inline constexpr int kPostEarthWord = 10295;
// Starts ten words after kPostEarthWord; the 50 words from here reach 10355, the number of whole
// words in the source data.
inline constexpr int kPostEarthSampleWord = 10305;
} // namespace ahrpt

class CAHRPTPacket : public CAHRPTCPPDU {
public:
    // dataField: the data field without the trailer (time code, instrument
    // header and source data).
    CAHRPTPacket(uint64_t dataField, uint64_t instrumentHeader, uint64_t sourceData, double period,
                 bool hasHeader);
    // Differs from the next constructor by argument count as well as by pointer type. A uint8_t*
    // also converts to const void*, so leaving out one of the two closing flags below would
    // quietly select this one.
    CAHRPTPacket(uint64_t dataField, uint64_t instrumentHeader, uint64_t sourceData, double period,
                 bool hasHeader, const void* source, uint64_t length, bool complete);
    // Here hasHeader comes before the buffer, while the concrete packet classes take it last;
    // since the flags are all bool, a swapped pair still compiles.
    CAHRPTPacket(uint64_t dataField, uint64_t instrumentHeader, uint64_t sourceData, double period,
                 bool hasHeader, uint8_t* buffer, uint64_t length, bool owns, bool complete);
    ~CAHRPTPacket() override = default;

    bool ReadFromHandle(int handle) override;
    bool ReadFromFile(plat::File& file) override;
    bool IsValid() const override;

    // The flag is tested first in this and the following header accessors. Without a primary
    // header the base is not called, so a getter returns false and leaves *v untouched, and a
    // setter returns false and changes no bytes. Callers must check the result before they use the
    // value.
    bool GetVersion(uint8_t* v) const override { return m_hasHeader && CCPPDU::GetVersion(v); }
    bool SetVersion(uint8_t v) override { return m_hasHeader && CCPPDU::SetVersion(v); }
    bool GetPacketType(uint8_t* v) const override { return m_hasHeader && CCPPDU::GetPacketType(v); }
    bool SetPacketType(uint8_t v) override { return m_hasHeader && CCPPDU::SetPacketType(v); }
    bool GetSecondaryHeaderFlag(int* v) const override { return m_hasHeader && CCPPDU::GetSecondaryHeaderFlag(v); }
    bool SetSecondaryHeaderFlag(int v) override { return m_hasHeader && CCPPDU::SetSecondaryHeaderFlag(v); }
    bool GetAPID(uint16_t* v) const override { return m_hasHeader && CCPPDU::GetAPID(v); }
    bool SetAPID(uint16_t v) override { return m_hasHeader && CCPPDU::SetAPID(v); }
    bool GetSequenceFlags(uint8_t* v) const override { return m_hasHeader && CCPPDU::GetSequenceFlags(v); }
    bool SetSequenceFlags(uint8_t v) override { return m_hasHeader && CCPPDU::SetSequenceFlags(v); }
    bool GetSequenceCount(uint16_t* v) const override { return m_hasHeader && CCPPDU::GetSequenceCount(v); }
    bool SetSequenceCount(uint16_t v) override { return m_hasHeader && CCPPDU::SetSequenceCount(v); }
    bool GetPacketDataLength(uint16_t* v) const override { return m_hasHeader && CCPPDU::GetPacketDataLength(v); }
    bool SetPacketDataLength(uint16_t v) override { return m_hasHeader && CCPPDU::SetPacketDataLength(v); }
    bool GetDataField(uint8_t** field, uint64_t* length, bool includeTrailer) const override;
    bool GetDataFieldLength(uint64_t* length, bool includeTrailer) const override;
    uint64_t GetDataFieldCapacity(bool includeTrailer) const override;
    bool ReadTrailer(void* buffer, uint64_t size) const override;
    bool WriteTrailer(const void* buffer, uint64_t size) override;

    virtual bool GetTimeCode(CTimeStamp* stamp) const;
    virtual bool GetInstrumentTimeCode(CTimeStamp* stamp) const;
    virtual bool GetInstrumentHeader(const uint8_t** header, uint64_t* length) const;
    virtual bool GetSourceData(const uint8_t** data, uint64_t* length) const;
    // Stays -1 unless a subclass overrides it, as the AVHRR packet does with 5440, so test for -1
    // before using it as a size.
    virtual int GetMaxPacketCount() const { return -1; }

    bool HasHeader() const { return m_hasHeader; }
    double GetNominalPeriod() const { return m_period; }
    uint64_t GetInstrumentHeaderLength() const { return m_instrumentHeader; }
    uint64_t GetSourceDataLength() const { return m_sourceData; }

    // Milliseconds from the given time to this packet's; the largest double
    // when the days are neither equal nor adjacent; 0 without time codes.
    double GetElapsedTime(const CCCSDSLevel1TimeCode& reference) const;
    double GetElapsedTime(const CAHRPTPacket& reference) const;
    int GetPeriodIndex(const CCCSDSLevel1TimeCode& reference) const;
    int GetPeriodIndex(const CAHRPTPacket& reference) const;
    int GetMissingPacketCount(const CCCSDSLevel1TimeCode& reference) const;
    int GetMissingPacketCount(const CAHRPTPacket& reference) const;
    bool IsGap(const CCCSDSLevel1TimeCode& reference) const;
    bool IsGap(const CAHRPTPacket& reference) const;

protected:
    // An elapsed time can be the largest double, which no int holds, so the value has to be
    // bounded before it is converted.
    int PeriodIndexOf(double elapsed) const;

    uint64_t m_instrumentHeader = 0;
    uint64_t m_sourceData = 0;
    double m_period = 0.0;
    // Describes how the bytes were stored, so it is chosen at construction and has a public getter
    // but no public setter.
    bool m_hasHeader = true;
};

// The generated classes add no fields and override nothing but the destructor. What sets one kind
// apart in lengths or period therefore has to reach the base through its constructor arguments. A
// kind that needs behaviour of its own has to be written out by hand, like the AVHRR packet.
#define ZELK_AHRPT_PACKET_CLASS(Name)                                                                        \
    class Name : public CAHRPTPacket {                                                                       \
    public:                                                                                                  \
        explicit Name(bool hasHeader = true);                                                                \
        Name(const void* source, uint64_t length, bool complete, bool hasHeader);                            \
        Name(uint8_t* buffer, uint64_t length, bool owns, bool complete, bool hasHeader);                    \
        ~Name() override = default;                                                                          \
    };

ZELK_AHRPT_PACKET_CLASS(CAHRPTSatellitePacket)
ZELK_AHRPT_PACKET_CLASS(CAHRPTGRASNavigationRealTimePacket)
ZELK_AHRPT_PACKET_CLASS(CAHRPTGRASNavigationReducedPacket)
ZELK_AHRPT_PACKET_CLASS(CAHRPTMHSPacket)
ZELK_AHRPT_PACKET_CLASS(CAHRPTADCSPacket)
ZELK_AHRPT_PACKET_CLASS(CAHRPTSEMPacket)
ZELK_AHRPT_PACKET_CLASS(CAHRPTHIRS4Packet)
ZELK_AHRPT_PACKET_CLASS(CAHRPTAMSUA1Packet)
ZELK_AHRPT_PACKET_CLASS(CAHRPTAMSUA2Packet)
ZELK_AHRPT_PACKET_CLASS(CAHRPTIASISpectrumPacket)
ZELK_AHRPT_PACKET_CLASS(CAHRPTIASIImagePacket)
ZELK_AHRPT_PACKET_CLASS(CAHRPTIASISpectrumVerificationPacket)
ZELK_AHRPT_PACKET_CLASS(CAHRPTIASIAuxiliaryPacket)
ZELK_AHRPT_PACKET_CLASS(CAHRPTASCATNominalEchoPacket)
ZELK_AHRPT_PACKET_CLASS(CAHRPTASCATNominalNoisePacket)
ZELK_AHRPT_PACKET_CLASS(CAHRPTASCATRawPacket)
ZELK_AHRPT_PACKET_CLASS(CAHRPTGOME2Packet)
ZELK_AHRPT_PACKET_CLASS(CAHRPTGRASMeasurementPacket)

#undef ZELK_AHRPT_PACKET_CLASS

class CAHRPTAVHRRHRPacket : public CAHRPTPacket, public CAVHRRLine {
public:
    // Being explicit keeps a bare bool from turning into an empty packet where a packet is
    // expected.
    explicit CAHRPTAVHRRHRPacket(bool hasHeader = true);
    CAHRPTAVHRRHRPacket(const void* source, uint64_t length, bool complete, bool hasHeader);
    // Five arguments select this constructor, four the one above; the two flags before hasHeader
    // are owns and then complete.
    CAHRPTAVHRRHRPacket(uint8_t* buffer, uint64_t length, bool owns, bool complete, bool hasHeader);
    ~CAHRPTAVHRRHRPacket() override = default;

    int GetMaxPacketCount() const override { return ahrpt::kMaxAVHRRPackets; }

    int GetChannelCount() const override { return ahrpt::kAVHRRChannels; }
    int GetPixelCount() const override { return ahrpt::kAVHRRSamples; }
    bool GetChannelSamples(uint16_t* out, int first, int count, int channel, double step,
                           bool reverse) const override;
    bool GetColourPixels(uint32_t* out, int first, int count, int red, int green, int blue, double step,
                         bool reverse, int redOffset, int redDivisor, int greenOffset, int greenDivisor,
                         int blueOffset, int blueDivisor) const override;
    bool GetChannelBytes(uint8_t* out, int first, int count, int channel, double step, bool reverse,
                         int offset, int divisor) const override;
    uint16_t GetSample(int pixel, int channel, int offset, int divisor) const override;
    bool GetCalibrationBlock(const uint8_t*& data, uint64_t& length) const override
    {
        // The line interface passes references where the packet interface takes pointers, so the
        // addresses bridge the two. The result and both outputs are whatever GetSourceData leaves,
        // also on failure, so check the return value first.
        return GetSourceData(&data, &length);
    }

    // Sample s of channel c of the given source data (12944 bytes), less the
    // offset and divided by the divisor.
    static uint16_t GetSourceSample(const uint8_t* source, int sample, int channel, int offset, int divisor);
    // The 10-bit word k of the source data, packed most significant bit first;
    // 0 for null data or a word beyond the 12944 bytes.
    static uint16_t GetSourceWord(const uint8_t* source, int k);
    static uint16_t GetPostEarthWord(const uint8_t* source, int k);
    static uint16_t GetPostEarthSampleWord(const uint8_t* source, int k);
    // The same words of this packet's source data, as the calibrations read them.
    uint16_t GetSourceWord(int k) const override;
    uint16_t GetPostEarthWord(int k) const override;
    uint16_t GetPostEarthSampleWord(int k) const override;

    bool AddToHistograms(CImageStatistics* statistics) const;

private:
    bool Source(const uint8_t*& data) const;
};

// An empty packet of the class of an APID, or none.
std::unique_ptr<CAHRPTPacket> CreateAHRPTPacket(uint16_t apid, bool hasHeader);
// A packet over the caller's bytes (not owned), holding them all, marked complete.
std::unique_ptr<CAHRPTPacket> CreateAHRPTPacketOnBuffer(uint16_t apid, uint8_t* buffer, uint64_t length,
                                                        bool hasHeader);
