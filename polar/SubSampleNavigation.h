#pragma once
// The navigation of an image cut from a pass: a duplicate of the pass
// preview's satellite-track navigation, limited to a raw area and scaled by
// the sub-sampling factor, so that image pixel (x, y) lies where the pass
// navigation puts the raw column and line the sub-sampler read for it.
#include <memory>

class CNavigation;
struct TSubSampleArea;

// None when the preview's navigation is not of a kind that holds a raw area.
std::unique_ptr<CNavigation> MakeSubSampledNavigation(const CNavigation& preview, const TSubSampleArea& area);
