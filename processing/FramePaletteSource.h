#pragma once
// A document whose frames are coloured by a formula palette kept beside it
// (an animation): the palette key shows that palette.
class CFormulaPalette;

class IFramePaletteSource {
public:
    virtual ~IFramePaletteSource() = default;
    // Null when the document keeps no palette.
    virtual const CFormulaPalette* GetFramePalette() const = 0;
};
