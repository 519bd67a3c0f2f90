#pragma once
// A bitmap shrunk (or enlarged) to the size it is shown at by the average of the area each shown
// pixel covers: every source pixel under a shown pixel counts by the part of it that the shown
// pixel covers, so fine detail (one-pixel stripes) comes out as the grey it averages to at any
// shrink, never as one of its colours.
#include "platform/base/Dib.h"

#include <cstdint>

// The source rectangle spread over width x height shown pixels, of which only `part` (in shown
// pixels; empty: all of them) is made: a 32-bit bitmap of part's size, alpha 255. The cost is the
// source pixels under the part, each summed once (one that two shown columns share, twice), with
// no call for a pixel. 1-, 8-, 24- and 32-bit sources; palette pictures average the colours of
// their palette. Nothing but the source is read and nothing but the result written, so any
// thread may make it while no one writes the source.
//
// An invalid bitmap comes back when the source is invalid or the source rectangle is empty or
// not inside it, when the size is not positive, when a side of the source rectangle is beyond
// 2^24 or one of the size beyond 2^27, or when the part is not inside the size. Throws when
// memory is short (plat::PictureException for the bitmap).
//
// `reads`, when given, receives the number of source pixels under the part.
plat::Dib AreaAverageCopy(const plat::Dib& source, const plat::DibRect& sourceRect, int width, int height,
                          const plat::DibRect& part = {}, uint64_t* reads = nullptr);
