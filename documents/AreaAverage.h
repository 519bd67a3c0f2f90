#pragma once
// A bitmap shrunk (or enlarged) to the size it is shown at by the average of the area each shown
// pixel covers: every source pixel under a shown pixel counts by the part of it that the shown
// pixel covers, so fine detail (one-pixel stripes) comes out as the grey it averages to at any
// shrink, never as one of its colours.
#include "platform/base/Dib.h"

#include <cstdint>

// The source rectangle spread over width x height shown pixels, of which only `part` (in shown
// pixels; empty: all of them) is made: a 32-bit bitmap of part's size, alpha 255. The cost is the
// source pixels under the part, each read once (twice at most where the part's rows or columns
// share one), with no per-pixel call. 1-, 8-, 24- and 32-bit sources; the palette's colours of
// palette pictures are averaged.
//
// An invalid bitmap comes back when the source is invalid or the source rectangle is empty or
// not inside it, when the size is not positive, when a side of the source rectangle is beyond
// 2^24 or one of the size beyond 2^27, or when the part is not inside the size. Throws plat::PictureException
// when memory is short.
//
// `reads`, when given, receives the source pixels read.
plat::Dib AreaAverageCopy(const plat::Dib& source, const plat::DibRect& sourceRect, int width, int height,
                          const plat::DibRect& part = {}, uint64_t* reads = nullptr);
