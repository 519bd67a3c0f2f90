// Archive records: counted strings in all their length forms, numbers, times
// and byte blocks, in the order the leading bytes choose.
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t plan = data[0];
    // The stream gets its own copy of the input without the plan byte.
    plat::MemoryStream stream(std::vector<uint8_t>(data + 1, data + size));
    plat::Archive ar(stream, plat::Archive::load, 64);
    // Only these two exception types count as a normal end; another type would escape and end the
    // run.
    try {
        for (int step = 0; step < 64; ++step) {
            // Each step takes two bits of plan, lowest first, repeating every four steps: 0xE4
            // runs cases 0, 1, 2 and 3 in turn.
            switch ((plan >> (step % 4 * 2)) & 3) {
            case 0:
                (void)ar.ReadString();
                break;
            case 1: {
                uint32_t count = 0;
                // The count comes straight from the input, so ReadBytes may be asked for far more
                // than the stream holds.
                ar >> count;
                (void)ar.ReadBytes(count);
                break;
            }
            case 2: {
                double d;
                int16_t s;
                ar >> d >> s;
                (void)ar.ReadTime64();
                break;
            }
            default:
                (void)ar.ReadTime32();
                (void)ar.ReadBool();
                break;
            }
        }
    } catch (const plat::ArchiveException&) {
    } catch (const plat::FileException&) {
    }
    return 0;
}
