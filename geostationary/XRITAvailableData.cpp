/*
 * Catalogues xRIT files and draws their previews, with a general class and one subclass for each
 * family of missions. CreateSegmentNavigation places a single segment; ScalePreview shifts and
 * enlarges such a navigation until it spans the whole image and gives it to the product.
 * UpdatePreview then lets PreparePreview widen the preview where a segment reaches further
 * sideways, and DrawSegment fills in the pixels that segment covers. The product's navigation and
 * the shared preview bitmap must describe the same area throughout, so whatever changes one has to
 * change the other. The subclasses supply file masks, file objects and navigation types, and
 * replace steps where their geometry differs.
 */
#include "geostationary/XRITAvailableData.h"

#include "core/Path.h"
#include "geostationary/COMSXRITFile.h"
#include "geostationary/ElectroXRITFile.h"
#include "geostationary/GOESLRITFile.h"
#include "geostationary/JMAXRITFile.h"
#include "geostationary/MSGXRITFile.h"
#include "navigation/GOESNavigation.h"
#include "navigation/Navigation.h"
#include "navigation/XRITNavigation.h"
#include "platform/base/Dib.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "polar/AcquiredFile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

bool IsXRITNavigationType(int type)
{
    // ScalePreview and PreparePreview cast to CXRITNavigation on the strength of this list, so a
    // type belongs here only if its class derives from that one. navGOESABI is left out, as the
    // GOES class handles it in its own overrides.
    return type == navXRIT || type == navMSGXRIT || type == navGOESLRIT || type == navJMAXRIT ||
           type == navCOMSXRIT || type == navElectroXRIT;
}

CXRITNavigationSource* SourceOf(CAcquiredFile* file)
{
    // The result is null for a null file and for one that is no navigation source, so callers have
    // to test it.
    return dynamic_cast<CXRITNavigationSource*>(file);
}

// Changes the column and line counts of the image structure the navigation keeps.
void SetNavigationSize(CXRITNavigation* navigation, int columns, int lines)
{
    TXRITStructureRecord structure = navigation->GetStructure();
    // The counts are kept in 16 bits, so they are held at the limit: 70000 lines become 65535 and
    // do not wrap round to 4464.
    structure.NC = static_cast<uint16_t>(std::clamp(columns, 0, 65535));
    structure.NL = static_cast<uint16_t>(std::clamp(lines, 0, 65535));
    // The record goes back in unchanged from a local copy, so an offset has to be set before this
    // function is called or set afterwards through Record().
    const TXRITNavigationRecord record = navigation->GetRecord();
    navigation->SetRecords(structure, &record, nullptr);
}

bool StartsWithMSG(const std::string& text)
{
    return xrit::StartsWithNoCase(text, "MSG");
}

} // namespace

// ------------------------------------------------------------------ xRIT

CXRITAvailableData::CXRITAvailableData(const std::string& name, const std::string& previewFolder)
    : CAvailableData(name, previewFolder, true)
{
}

CXRITAvailableData::CXRITAvailableData(const std::string& name) : CAvailableData(name, true) {}

CXRITAvailableData::CXRITAvailableData(const std::string& name, const CAvailableData& other)
    : CAvailableData(name, true)
{
    CopyFrom(&other);
}

std::string CXRITAvailableData::GetPreviewPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                               bool withId)
{
    if (!file)
        return std::string();
    // The file type decides the kind of preview: 0 gets the base class's picture path, 2 a text
    // file, and other types an empty path, which stands for no preview.
    switch (file->GetFileType(true)) {
    case 0:
        return CAvailableData::GetPreviewPath(file, product, withId);
    case 2: {
        const std::string base = PreviewBaseName(file, product, withId);
        // An empty base name is passed on as it is, or a file called just ".txt" would result.
        return base.empty() ? base : base + ".txt";
    }
    default:
        return std::string();
    }
}

std::string CXRITAvailableData::GetNavigationPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                                  bool withId)
{
    // Only type 0 has a navigation to store; the overlay path follows the same rule.
    if (!file || file->GetFileType(true) != 0)
        return std::string();
    return CAvailableData::GetNavigationPath(file, product, withId);
}

std::string CXRITAvailableData::GetOverlayMetafilePath(CAcquiredFile* file,
                                                       const CAvailableDataProduct* product, bool withId)
{
    if (!file || file->GetFileType(true) != 0)
        return std::string();
    return CAvailableData::GetOverlayMetafilePath(file, product, withId);
}

std::string CXRITAvailableData::FindSegment(const std::string& service, int fileTypeCode,
                                            const std::string& dataSet, int64_t time,
                                            const std::string& product, int segment)
{
    CAvailableDataSegment* node = nullptr;
    // A data set without a name is looked up as "Unnamed". An empty answer means that the segment
    // is not in the catalogue.
    if (!CAvailableData::FindSegment(service, fileTypeCode, dataSet.empty() ? "Unnamed" : dataSet, time,
                                     product, segment, &node))
        return std::string();
    return node->m_path;
}

// Makes a navigation of exactly the type asked for and initialises it from the file, or returns
// null. Callers rely on this when they static_cast the result after looking at no more than the
// type.
std::unique_ptr<CNavigation> CXRITAvailableData::InitialisedNavigation(int type, CAcquiredFile* file,
                                                                       const CNavigation* seed)
{
    CXRITNavigationSource* source = SourceOf(file);
    if (!source)
        return nullptr;
    std::unique_ptr<CNavigation> navigation = CreateNavigation(type);
    if (!navigation || navigation->GetType() != type)
        return nullptr;
    // The seed has to be assigned before Initialise, so that what it already holds, such as a
    // loaded prologue, is there when the initialisation runs.
    if (seed && navigation->IsSameType(seed))
        navigation->Assign(*seed);
    // The pointer is converted to the finder's type before it becomes a number. That base may lie
    // at another address than the object itself, and a receiver can only cast the number back to
    // the type it was made from.
    CXRITSegmentFinder* finder = this;
    if (!navigation->Initialise(source, 0, reinterpret_cast<intptr_t>(finder)))
        return nullptr;
    return navigation;
}

std::unique_ptr<CNavigation> CXRITAvailableData::CreateSegmentNavigation(CAcquiredFile* file,
                                                                         CAvailableDataProduct* product)
{
    // Files of other types carry no image to place, so they get no navigation; the subclasses keep
    // the same test and change only the type they ask for.
    if (!file || !product || file->GetFileType(true) != 0)
        return nullptr;
    return InitialisedNavigation(navXRIT, file, nullptr);
}

bool CXRITAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* segmentNavigation,
                                       CAvailableDataProduct* product, bool allowNonImage, bool alreadyLoaded)
{
    // The answer starts from alreadyLoaded, so for a file that was loaded before, a preview that
    // cannot be redrawn still counts as success.
    bool answer = alreadyLoaded;
    if (file && product) {
        const int type = file->GetFileType(true);
        if (type == 2) {
            // A text has no place on the globe: both paths are emptied before the base class sees
            // the product.
            product->m_navigationPath.clear();
            product->m_overlayMetafilePath.clear();
            if (CAvailableData::UpdatePreview(file, segmentNavigation, product, true, alreadyLoaded)) {
                std::string text;
                if (file->ReadDataText(text) && !product->m_previewPath.empty()) {
                    std::string out;
                    out.reserve(text.size() + text.size() / 16);
                    // Line ends are made uniform by dropping each carriage return and putting one
                    // before each line feed, so "a\r\nb\nc" becomes "a\r\nb\r\nc". A text that
                    // already has both is not doubled.
                    for (char c : text) {
                        if (c == '\r')
                            continue;
                        if (c == '\n')
                            out += '\r';
                        out += c;
                    }
                    std::string error;
                    answer = plat::WriteWholeFile(product->m_previewPath, out.data(), out.size(), &error) ||
                             alreadyLoaded;
                }
            }
        } else if (type != 0 && !allowNonImage) {
            // A type the caller does not want drawn is no failure: the paths are cleared so that
            // the product names no preview, the log says why, and the answer is true.
            product->m_previewPath.clear();
            product->m_navigationPath.clear();
            product->m_overlayMetafilePath.clear();
            if (GetLog())
                GetLog()->Log(plat::Format("Preview not updated (%s previews not supported)",
                                           product->m_fileTypeText.c_str()));
            FreePreviewBitmap();
            return true;
        } else if (file->IsImageFile(true)) {
            auto* xrit = dynamic_cast<CXRITFile*>(file);
            // The order of these tests matters. The base update comes before the look at the
            // product's navigation, and PreparePreview must have widened the preview before
            // DrawSegment draws. Neither of those two tests the navigation pointers, so it is done
            // here.
            if (CAvailableData::UpdatePreview(file, segmentNavigation, product, true, alreadyLoaded) &&
                product->GetNavigation() && segmentNavigation && xrit && xrit->HasImageStructure() &&
                PreparePreview(file, segmentNavigation, product))
                answer = DrawSegment(file, segmentNavigation, product);
        }
    }
    // The bitmap is needed only while one file is drawn; DrawSegment has saved it by now.
    FreePreviewBitmap();
    if (GetLog()) {
        std::string text = plat::Format("%s preview", answer ? "Updated" : "!!! Failed to update");
        if (product && !product->m_previewPath.empty())
            text += plat::Format(" \"%s\"", product->m_previewPath.c_str());
        GetLog()->Log(text);
    }
    return answer;
}

bool CXRITAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product)
{
    if (!file || !product)
        return false;
    // The old navigation goes first, so a failure further down leaves the product with none and
    // not with one that no longer fits.
    product->SetNavigation(nullptr);
    std::unique_ptr<CNavigation> navigation = CreateSegmentNavigation(file, product);
    if (navigation && IsXRITNavigationType(navigation->GetType())) {
        auto* xrit = static_cast<CXRITNavigation*>(navigation.get());
        // From the segment to the whole image.
        xrit->Record().COFF += file->GetSegmentColumnOffset("", true);
        // An offset of 464 lines turns an LOFF of 1000 into 1464, so the navigation counts from
        // the top of the whole image and no longer from this segment's.
        xrit->Record().LOFF += file->GetSegmentLineOffset("", true);
        // The height becomes that of the whole channel at once, but the width stays that of this
        // segment; PreparePreview extends it when a later segment reaches further.
        SetNavigationSize(xrit, xrit->GetStructure().NC, file->GetChannelSize("", true));
        product->SetNavigation(std::move(navigation));
        return CAvailableData::ScalePreview(file, product);
    }
    product->SetNavigation(nullptr);
    FreePreviewBitmap();
    return false;
}

// Widens the product's navigation and its preview when this segment covers columns outside them,
// and moves the picture drawn so far to its new place. True means that the preview is ready to be
// drawn into, whether or not it had to grow.
bool CXRITAvailableData::PreparePreview(CAcquiredFile* file, CNavigation* segmentNavigation,
                                        CAvailableDataProduct* product)
{
    if (!CAvailableData::PreparePreview(file, segmentNavigation, product) ||
        !IsXRITNavigationType(segmentNavigation->GetType()))
        return false;
    auto* segment = static_cast<CXRITNavigation*>(segmentNavigation);
    // Without a navigation record there are no offsets to compare, so the preview is used at its
    // present width.
    if (segment->GetRecord().length == 0)
        return true;
    CNavigation* productNavigation = product->GetNavigation();
    if (!productNavigation->IsSameType(segmentNavigation))
        return false;
    auto* whole = static_cast<CXRITNavigation*>(productNavigation);
    const int64_t c = whole->GetRecord().COFF, d = whole->GetStructure().NC, e = segment->GetRecord().COFF,
                  a = file->GetColumns("", true);
    // Equal column offsets are taken to mean the same columns, which is the usual case of segments
    // stacked one below the other.
    if (e == c)
        return true;
    int64_t coff = 0, nc = 0;
    if (file->IsColumnOrderReversed(true)) {
        // Reversed columns reach down from the offset. A whole at 1000 with 500 columns covers 500
        // to 1000, a segment at 1500 with 500 covers 1000 to 1500; together that is offset 1500
        // and 1500 - 500 = 1000 columns.
        coff = std::max(c, e);
        nc = coff - std::min(c - d, e - a);
    } else {
        // Here columns reach up from the offset: a whole at 1000 and a segment at 500, both 500
        // wide, give offset 500 and 1500 - 500 = 1000 columns.
        coff = std::min(c, e);
        nc = std::max(c + d, e + a) - coff;
    }
    // The segment lies within the columns already covered, so neither the navigation nor the
    // picture changes.
    if (coff == c && nc == d)
        return true;
    int origin[2] = {0, 0};
    // The raw position of the old top left corner has to be taken while the navigation still has
    // its old offset; it is what ties the old picture to the new one.
    whole->ImageToRaw(0, 0, origin);
    const plat::Dib old = *m_previewBitmap;
    // The offset is set before the size, because SetNavigationSize reads the record and writes it
    // back along with the new counts.
    whole->Record().COFF = static_cast<int32_t>(coff);
    SetNavigationSize(whole, static_cast<int>(nc), whole->GetStructure().NL);
    if (!MakeBlankPreview(whole->GetImageWidth(), old.GetHeight(), file->GetBitsPerPixel("", true)))
        return false;
    int at[2] = {0, 0};
    // The same raw position, asked of the widened navigation, tells where the old corner now lies,
    // and the kept picture is copied there.
    whole->RawToImagePixel(origin[0], origin[1], at);
    m_previewBitmap->CopyFrom(old, at[0], at[1]);
    WriteOverlayMetafile(product);
    return true;
}

// Draws by going through the preview's pixels and not the segment's samples: each pixel goes to a
// raw position through the product's navigation, then to an index through the segment's. A preview
// smaller than the image thus gets one sample per pixel, without averaging.
bool CXRITAvailableData::DrawSegment(CAcquiredFile* file, CNavigation* segmentNavigation,
                                     CAvailableDataProduct* product)
{
    // The call names the base class so that the widening in the overrides is not run a second
    // time.
    if (!CAvailableData::PreparePreview(file, segmentNavigation, product))
        return false;
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    if (!file->ReadDataBlock(&buffer, &size, 2, false) || !buffer) {
        // The buffer is this function's to free, also when the read fails after allocating;
        // freeing a null pointer does nothing.
        std::free(buffer);
        return false;
    }
    // Drawing stops at the bits the file declares or at those really read, whichever are fewer; a
    // negative count becomes zero.
    const uint64_t limit = std::min<uint64_t>(uint64_t(std::max<int64_t>(0, file->GetDataBits())), size * 8);
    const int nb = std::clamp(file->GetBitsPerPixel("", true), 1, 16);
    const int ns = std::clamp(file->GetStoredBitsPerPixel("", true), 1, 16);
    const bool swap = file->IsBigEndian(true) == 1;
    const bool invert = file->IsInverted("", true);
    // Moves the top 8 stored bits to the bottom of a 16-bit word. For 10 packed bits it is 10 + 8
    // - 10 = 8, less the sample's start within its byte: a sample at bit 10 starts at bit 2 of
    // byte 1 and is shifted by 6. A one-bit sample starts from 15, the word's highest bit.
    const int shiftBase = nb == 1 ? 15 : ns + 8 - nb;

    CNavigation* whole = product->GetNavigation();
    plat::Dib& preview = *m_previewBitmap;
    const int width = preview.GetWidth(), height = preview.GetHeight();
    int first[2] = {0, 0}, past[2] = {0, 0};
    double firstRow = 0, pastRow = 0;
    // Takes the raw positions of the segment's top edge and of the edge just below its last row,
    // to learn which preview rows it can touch.
    bool rows = segmentNavigation->ImageToRaw(0, 0, first) &&
                segmentNavigation->ImageToRaw(0, segmentNavigation->GetImageHeight(), past);
    if (rows) {
        whole->RawToImage(first[0], first[1], nullptr, &firstRow);
        whole->RawToImage(past[0], past[1], nullptr, &pastRow);
    }
    // The two edges may come in either order, hence the minimum and maximum. Rounding outwards
    // keeps rows that are only partly covered, and the bounds keep the loop inside the bitmap.
    const int from = std::max(0, int(std::floor(std::min(firstRow, pastRow))));
    const int to = std::min(height - 1, int(std::ceil(std::max(firstRow, pastRow))));
    // Only an 8-bit preview is written to, one byte per pixel; with another depth, or when the
    // edges have no raw position, no row is drawn.
    for (int row = from; rows && row <= to && preview.GetBitsPerPixel() == 8; ++row) {
        uint8_t* line = preview.GetLine(row);
        for (int j = 0; j < width; ++j) {
            int raw[2];
            unsigned index = 0;
            // Pixels off the image or belonging to another segment are left alone, which is how
            // the segments of one image add up in the same preview.
            if (!whole->ImageToRaw(j, row, raw) || !segmentNavigation->PixelToIndex(raw[0], raw[1], &index))
                continue;
            const uint64_t bit = uint64_t(index) * uint64_t(nb);
            if (bit >= limit)
                continue;
            const uint64_t at = bit / 8;
            // The second byte of the word may lie past the buffer's end.
            const unsigned b0 = buffer[at], b1 = at + 1 < size ? buffer[at + 1] : 0;
            const unsigned word = swap ? (b0 << 8 | b1) : (b1 << 8 | b0);
            // Fewer stored bits than a byte in a wider sample move up to the byte's top.
            const int shift = shiftBase - int(bit % 8);
            // The shift can be negative: 4 stored bits in a 16-bit sample give 4 + 8 - 16 = -4,
            // and moving left by 4 makes a full 0xF into 0xF0.
            const unsigned shifted = shift >= 0 ? word >> shift : word << -shift;
            // A one-bit sample becomes black or white, since a plain 1 could not be told from 0 in
            // an 8-bit picture.
            unsigned value = nb == 1 ? ((shifted & 1) ? 255 : 0) : (shifted & 0xFF);
            if (invert)
                value = 255 - value;
            line[j] = static_cast<uint8_t>(value);
        }
    }
    std::free(buffer);
    SavePreview(product);
    return true;
}

// ------------------------------------------------------------------ MSG

CMSGXRITAvailableData::CMSGXRITAvailableData() : CXRITAvailableData("MSG")
{
    m_masks = {"L-\?\?\?-MSG*.", "H-\?\?\?-MSG*."};
}

CMSGXRITAvailableData::CMSGXRITAvailableData(const std::string& previewFolder)
    : CXRITAvailableData("MSG", previewFolder)
{
    m_masks = {"L-\?\?\?-MSG*.", "H-\?\?\?-MSG*."};
}

CMSGXRITAvailableData::CMSGXRITAvailableData(const CAvailableData& other) : CXRITAvailableData("MSG", other)
{
}

std::unique_ptr<CAcquiredFile> CMSGXRITAvailableData::CreateFileObject()
{
    return std::make_unique<CMSGXRITFile>();
}

bool CMSGXRITAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* segmentNavigation,
                                          CAvailableDataProduct* product, bool allowNonImage,
                                          bool alreadyLoaded)
{
    // For type 144 the caller's wish is overruled, so the general version ends in its branch for
    // unsupported previews and still answers true.
    if (file && file->GetFileType(true) == 144)
        allowNonImage = false;
    return CXRITAvailableData::UpdatePreview(file, segmentNavigation, product, allowNonImage, alreadyLoaded);
}

std::unique_ptr<CNavigation> CMSGXRITAvailableData::CreateSegmentNavigation(CAcquiredFile* file,
                                                                            CAvailableDataProduct* product)
{
    if (!file || !product || file->GetFileType(true) != 0)
        return nullptr;
    // Data sets whose name does not begin with MSG take no part in the sharing below.
    if (!StartsWithMSG(product->m_dataSetName))
        return InitialisedNavigation(navMSGXRIT, file, nullptr);
    // The prologue is read once per repeat cycle: the product's navigation shares what a
    // segment of the cycle read from it.
    auto* shared = product->GetNavigation() && product->GetNavigation()->GetType() == navMSGXRIT
                       ? static_cast<CMSGXRITNavigation*>(product->GetNavigation())
                       : nullptr;
    // Only a navigation that has its prologue is worth copying from; otherwise this segment's is
    // initialised with no seed.
    const CNavigation* seed = shared && shared->IsPrologueLoaded() ? shared : nullptr;
    std::unique_ptr<CNavigation> navigation = InitialisedNavigation(navMSGXRIT, file, seed);
    if (navigation && shared && !shared->IsPrologueLoaded()) {
        // The cast needs no check, as InitialisedNavigation returns the requested type or null.
        // From here the data goes the other way, from the segment to a product that still lacks
        // it.
        const auto* made = static_cast<const CMSGXRITNavigation*>(navigation.get());
        if (made->IsPrologueLoaded())
            shared->TakeHRVWindowData(*made);
    }
    return navigation;
}

bool CMSGXRITAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product)
{
    // Other channels, and data sets not named MSG, are a single window and are scaled the general
    // way.
    if (!file || !product || !StartsWithMSG(product->m_dataSetName) ||
        !xrit::EqualsNoCase(product->m_name, "HRV"))
        return CXRITAvailableData::ScalePreview(file, product);
    // The HRV image is two windows side by side: the product navigation
    // covers both, as wide as they reach together.
    product->SetNavigation(nullptr);
    // The product's navigation was just cleared, so this one is made without a seed.
    std::unique_ptr<CNavigation> navigation = CreateSegmentNavigation(file, product);
    if (navigation && navigation->GetType() == navMSGXRIT) {
        auto* msg = static_cast<CMSGXRITNavigation*>(navigation.get());
        const int shift = msg->GetHRVColumnShift();
        // One navigation is to serve both windows, so it must not move lines by itself; the shift
        // goes into the offset and the width instead.
        msg->SetHRVShiftActive(false);
        const int32_t cfac = msg->GetRecord().CFAC;
        // The offset moves only when the shift and CFAC have the same sign. With a positive CFAC a
        // shift of 300 lowers COFF by 300, while -300 leaves it alone; the width grows by 300 in
        // both cases.
        if ((cfac >= 1 && shift > 0) || (cfac < 0 && shift < 0))
            msg->Record().COFF -= shift;
        const int segment = file->GetSegmentNumber(true), first = file->GetFirstSegmentNumber(true);
        // Segment 3 of an image that starts at 1, with 464 lines each, lies 2 x 464 = 928 lines
        // down, and LOFF grows by that much.
        if (segment != first)
            msg->Record().LOFF += file->GetLines("", true) * (segment - first);
        SetNavigationSize(msg, msg->GetStructure().NC + std::abs(shift), file->GetChannelSize("", true));
        product->SetNavigation(std::move(navigation));
        return CAvailableData::ScalePreview(file, product);
    }
    FreePreviewBitmap();
    return false;
}

// ------------------------------------------------------------------ GOES

CGOESLRITAvailableData::CGOESLRITAvailableData() : CXRITAvailableData("GOES")
{
    m_masks = {"*.lrit"};
}

CGOESLRITAvailableData::CGOESLRITAvailableData(const std::string& previewFolder)
    : CXRITAvailableData("GOES", previewFolder)
{
    m_masks = {"*.lrit"};
}

CGOESLRITAvailableData::CGOESLRITAvailableData(const CAvailableData& other)
    : CXRITAvailableData("GOES", other)
{
}

std::unique_ptr<CAcquiredFile> CGOESLRITAvailableData::CreateFileObject()
{
    return std::make_unique<CGOESLRITFile>();
}

// Gives the file name that the catalogued product already uses for its preview (0), navigation (1)
// or overlay (2, or any other value), so that all segments of an image share one set of files. It
// is empty for a single segment, a type other than 0 or a product not yet catalogued, and the
// caller then builds the path itself.
std::string CXRITAvailableData::FirstSegmentName(CAcquiredFile* file, const CAvailableDataProduct* product,
                                                 int which)
{
    if (!file || !product || file->GetFileType(true) != 0 || file->GetSegmentCount(true) <= 1)
        return std::string();
    CAvailableDataProduct* stored = nullptr;
    if (!FindProductOfFile(file, product, &stored))
        return std::string();
    const std::string& path = which == 0   ? stored->m_previewPath
                              : which == 1 ? stored->m_navigationPath
                                           : stored->m_overlayMetafilePath;
    std::string name;
    GetFileName(path, name);
    return name;
}

std::string CGOESLRITAvailableData::GetPreviewPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                                   bool withId)
{
    // The first segment to arrive finds no stored name and makes one; the later ones take it over.
    // The navigation and overlay paths work alike.
    std::string name = FirstSegmentName(file, product, 0);
    return name.empty() ? CXRITAvailableData::GetPreviewPath(file, product, withId) : name;
}

std::string CGOESLRITAvailableData::GetNavigationPath(CAcquiredFile* file,
                                                      const CAvailableDataProduct* product, bool withId)
{
    std::string name = FirstSegmentName(file, product, 1);
    return name.empty() ? CXRITAvailableData::GetNavigationPath(file, product, withId) : name;
}

std::string CGOESLRITAvailableData::GetOverlayMetafilePath(CAcquiredFile* file,
                                                           const CAvailableDataProduct* product, bool withId)
{
    std::string name = FirstSegmentName(file, product, 2);
    return name.empty() ? CXRITAvailableData::GetOverlayMetafilePath(file, product, withId) : name;
}

bool CGOESLRITAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* segmentNavigation,
                                           CAvailableDataProduct* product, bool allowNonImage,
                                           bool alreadyLoaded)
{
    if (file && file->GetFileType(true) == 0) {
        const int compression = file->GetCompression(true);
        // Images with these compression codes are not sampled through DrawSegment: the base class
        // updates the product and MakePicturePreview makes the picture. Unlike in the general
        // version, a failure here is reported even if the file was loaded before.
        if (compression >= 2 && compression <= 6) {
            if (!CAvailableData::UpdatePreview(file, segmentNavigation, product, true, alreadyLoaded)) {
                FreePreviewBitmap();
                return false;
            }
            const bool made = MakePicturePreview(file, product);
            FreePreviewBitmap();
            return made;
        }
    }
    return CXRITAvailableData::UpdatePreview(file, segmentNavigation, product, allowNonImage, alreadyLoaded);
}

std::unique_ptr<CNavigation> CGOESLRITAvailableData::CreateSegmentNavigation(CAcquiredFile* file,
                                                                             CAvailableDataProduct* product)
{
    if (!file || !product || file->GetFileType(true) != 0)
        return nullptr;
    CXRITNavigationSource* source = SourceOf(file);
    // A grid_mapping text in the file selects the ABI navigation. A file that is no navigation
    // source falls to the other type, for which InitialisedNavigation then returns null.
    const bool grid = source && !source->GetTextAttribute("grid_mapping").empty();
    return InitialisedNavigation(grid ? navGOESABI : navGOESLRIT, file, nullptr);
}

namespace {

bool HasGridMapping(CAcquiredFile* file)
{
    // This must stay the same test as in CreateSegmentNavigation, or ScalePreview would expect a
    // navigation type that is not made.
    CXRITNavigationSource* source = SourceOf(file);
    return source && !source->GetTextAttribute("grid_mapping").empty();
}

} // namespace

bool CGOESLRITAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product)
{
    if (!file || !product || !HasGridMapping(file))
        return CXRITAvailableData::ScalePreview(file, product);
    product->SetNavigation(nullptr);
    std::unique_ptr<CNavigation> navigation = CreateSegmentNavigation(file, product);
    if (navigation && navigation->GetType() == navGOESABI) {
        // From the segment's rows to those of the whole image.
        auto* abi = static_cast<CGOESABINavigation*>(navigation.get());
        const bool down = abi->m_yScale < 1;
        // The distance is taken in the direction in which the rows run, in 64 bits so that the
        // difference of two 32-bit bounds cannot overflow.
        const int64_t d = down ? int64_t(abi->m_yBounds[0]) - abi->m_yBounds[1]
                               : int64_t(abi->m_yBounds[1]) - abi->m_yBounds[0];
        const int64_t n = std::llabs(d + 1);
        const int64_t b = file->GetSegmentNumber(true), c = file->GetFirstSegmentNumber(true),
                      a = file->GetSegmentCount(true);
        auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        if (c < b) {
            // With bounds 1000 and 1499 and m_yScale at least 1, n is 500; for segment 3 of an
            // image starting at 1 the shift is 2 x 500 x -1 = -1000, so the first bound becomes 0.
            // The offset moves by the same amount to stay in step.
            const int64_t shift = (b - c) * n * (down ? 1 : -1);
            abi->m_yBounds[0] = clamp32(abi->m_yBounds[0] + shift);
            abi->m_yOffset = clamp32(abi->m_yOffset + shift);
        }
        // The second bound is counted from the first one, so it must come after the shift: in the
        // same example four segments give 0 + 4 x 500 = 2000.
        abi->m_yBounds[1] = clamp32(down ? abi->m_yBounds[0] - a * n : abi->m_yBounds[0] + a * n);
        product->SetNavigation(std::move(navigation));
        return CAvailableData::ScalePreview(file, product);
    }
    FreePreviewBitmap();
    return false;
}

bool CGOESLRITAvailableData::PreparePreview(CAcquiredFile* file, CNavigation* segmentNavigation,
                                            CAvailableDataProduct* product)
{
    // ABI navigations keep explicit column bounds, so they need a widening of their own; other
    // types, and a null navigation, go to the general version.
    if (!segmentNavigation || segmentNavigation->GetType() != navGOESABI)
        return CXRITAvailableData::PreparePreview(file, segmentNavigation, product);
    if (!CAvailableData::PreparePreview(file, segmentNavigation, product))
        return false;
    // A segment without a valid navigation has no bounds to compare, and the preview stays as it
    // is.
    if (!segmentNavigation->IsValid())
        return true;
    if (product->GetNavigation()->GetType() != navGOESABI)
        return false;
    auto* segment = static_cast<CGOESABINavigation*>(segmentNavigation);
    auto* whole = static_cast<CGOESABINavigation*>(product->GetNavigation());
    if (segment->m_xBounds[0] == whole->m_xBounds[0] && segment->m_xBounds[1] == whole->m_xBounds[1])
        return true;
    int32_t first = 0, last = 0;
    if (file->IsColumnOrderReversed(true)) {
        // Reversed columns run from a high bound to a low one, so the wider range takes the larger
        // start and the smaller end.
        first = std::max(segment->m_xBounds[0], whole->m_xBounds[0]);
        last = std::min(segment->m_xBounds[1], whole->m_xBounds[1]);
    } else {
        // A whole from 0 to 499 and a segment from 500 to 999 give 0 to 999.
        first = std::min(segment->m_xBounds[0], whole->m_xBounds[0]);
        last = std::max(segment->m_xBounds[1], whole->m_xBounds[1]);
    }
    if (first == whole->m_xBounds[0] && last == whole->m_xBounds[1])
        return true;
    // Redrawn wider, the old picture kept at its place.
    int origin[2] = {0, 0};
    whole->ImageToRaw(0, 0, origin);
    const plat::Dib old = *m_previewBitmap;
    // The bounds change only now that the old corner and the old picture have been kept, and
    // before the width of the new bitmap is asked for.
    whole->m_xBounds[0] = first;
    whole->m_xBounds[1] = last;
    if (!MakeBlankPreview(whole->GetImageWidth(), old.GetHeight(), file->GetBitsPerPixel("", true)))
        return false;
    int at[2] = {0, 0};
    whole->RawToImagePixel(origin[0], origin[1], at);
    m_previewBitmap->CopyFrom(old, at[0], at[1]);
    WriteOverlayMetafile(product);
    return true;
}

// ------------------------------------------------------------------ Himawari

CHimawariCastXRITAvailableData::CHimawariCastXRITAvailableData() : CXRITAvailableData("Himawari")
{
    m_masks = {"IMG_*.", "IMG_*.bz2"};
}

CHimawariCastXRITAvailableData::CHimawariCastXRITAvailableData(const std::string& previewFolder)
    : CXRITAvailableData("Himawari", previewFolder)
{
    m_masks = {"IMG_*.", "IMG_*.bz2"};
}

CHimawariCastXRITAvailableData::CHimawariCastXRITAvailableData(const CAvailableData& other)
    : CXRITAvailableData("Himawari", other)
{
}

std::unique_ptr<CAcquiredFile> CHimawariCastXRITAvailableData::CreateFileObject()
{
    return std::make_unique<CJMAXRITFile>(41);
}

std::string CHimawariCastXRITAvailableData::GetPreviewPath(CAcquiredFile* file,
                                                           const CAvailableDataProduct* product, bool withId)
{
    // As with GOES, later segments write to the files that the first one named, and an empty name
    // leads to the general path.
    std::string name = FirstSegmentName(file, product, 0);
    return name.empty() ? CXRITAvailableData::GetPreviewPath(file, product, withId) : name;
}

std::string CHimawariCastXRITAvailableData::GetNavigationPath(CAcquiredFile* file,
                                                              const CAvailableDataProduct* product,
                                                              bool withId)
{
    std::string name = FirstSegmentName(file, product, 1);
    return name.empty() ? CXRITAvailableData::GetNavigationPath(file, product, withId) : name;
}

std::string CHimawariCastXRITAvailableData::GetOverlayMetafilePath(CAcquiredFile* file,
                                                                   const CAvailableDataProduct* product,
                                                                   bool withId)
{
    std::string name = FirstSegmentName(file, product, 2);
    return name.empty() ? CXRITAvailableData::GetOverlayMetafilePath(file, product, withId) : name;
}

std::unique_ptr<CNavigation>
CHimawariCastXRITAvailableData::CreateSegmentNavigation(CAcquiredFile* file, CAvailableDataProduct* product)
{
    if (!file || !product || file->GetFileType(true) != 0)
        return nullptr;
    return InitialisedNavigation(navJMAXRIT, file, nullptr);
}

bool CHimawariCastXRITAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product)
{
    if (!file || !product)
        return false;
    // Clearing the product first means that it has no navigation if making the new one fails.
    product->SetNavigation(nullptr);
    std::unique_ptr<CNavigation> navigation = CreateSegmentNavigation(file, product);
    if (navigation && navigation->GetType() == navJMAXRIT) {
        auto* jma = static_cast<CJMAXRITNavigation*>(navigation.get());
        SetNavigationSize(jma, jma->GetStructure().NC, file->GetChannelSize("", true));
        const int segment = file->GetSegmentNumber(true), first = file->GetFirstSegmentNumber(true);
        if (segment != first) {
            // The line position comes from the segment record here and not from LOFF, so the
            // record is rewritten as if this were the image's first segment.
            XRITImageSegmentIdentification record = jma->GetSegmentRecord();
            record.sequence = static_cast<uint8_t>(first);
            // Segment 4 of an image starting at 1, with 550 lines each and a first line of 1651,
            // leads back to 1651 - 3 x 550 = 1. The sum is signed and 64 bits wide, so a negative
            // result can be held at 0 before it goes into the 16-bit field.
            const int64_t line =
                int64_t(record.firstLine) - int64_t(file->GetLines("", true)) * (segment - first);
            record.firstLine = static_cast<uint16_t>(std::clamp<int64_t>(line, 0, 65535));
            jma->SetSegmentRecord(record);
        }
        product->SetNavigation(std::move(navigation));
        return CAvailableData::ScalePreview(file, product);
    }
    FreePreviewBitmap();
    return false;
}

// ------------------------------------------------------------------ COMS and GK-2A

CCOMSXRITAvailableData::CCOMSXRITAvailableData() : CXRITAvailableData("GK-2A")
{
    m_masks = {"*.?rit"};
}

CCOMSXRITAvailableData::CCOMSXRITAvailableData(const std::string& previewFolder)
    : CXRITAvailableData("GK-2A", previewFolder)
{
    m_masks = {"*.?rit"};
}

CCOMSXRITAvailableData::CCOMSXRITAvailableData(const CAvailableData& other)
    : CXRITAvailableData("GK-2A", other)
{
}

std::unique_ptr<CAcquiredFile> CCOMSXRITAvailableData::CreateFileObject()
{
    return std::make_unique<CCOMSXRITFile>();
}

// Decides which files get a preview from MakePicturePreview and not from drawn samples. Type 255
// counts only when the file really is an image.
bool CCOMSXRITAvailableData::IsPictureProduct(CAcquiredFile* file)
{
    const int type = file->GetFileType(true);
    return type == 128 || type == 130 || type == 131 || type == 132 ||
           (type == 255 && file->IsImageFile(true));
}

std::string CCOMSXRITAvailableData::GetPreviewPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                                   bool withId)
{
    // The general version would give these types an empty path, so the call goes past it straight
    // to the base class.
    if (file && IsPictureProduct(file))
        return CAvailableData::GetPreviewPath(file, product, withId);
    return CXRITAvailableData::GetPreviewPath(file, product, withId);
}

bool CCOMSXRITAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* segmentNavigation,
                                           CAvailableDataProduct* product, bool allowNonImage,
                                           bool alreadyLoaded)
{
    if (file && IsPictureProduct(file)) {
        // The base update must succeed before the picture is made, and the bitmap is freed on both
        // ways out.
        if (!CAvailableData::UpdatePreview(file, segmentNavigation, product, true, alreadyLoaded)) {
            FreePreviewBitmap();
            return false;
        }
        const bool made = MakePicturePreview(file, product);
        FreePreviewBitmap();
        return made;
    }
    return CXRITAvailableData::UpdatePreview(file, segmentNavigation, product, allowNonImage, alreadyLoaded);
}

std::unique_ptr<CNavigation> CCOMSXRITAvailableData::CreateSegmentNavigation(CAcquiredFile* file,
                                                                             CAvailableDataProduct* product)
{
    if (!file || !product || file->GetFileType(true) != 0)
        return nullptr;
    return InitialisedNavigation(navCOMSXRIT, file, nullptr);
}

bool CCOMSXRITAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product)
{
    // Pictures with type code 140 need no scaled navigation, so success is reported and the
    // product is left untouched.
    if (file && IsPictureProduct(file) && file->GetTypeCode() == 140)
        return true;
    if (CXRITAvailableData::ScalePreview(file, product))
        return true;
    // The general version returns at once when the file is null and then leaves the product as it
    // was, so its navigation and the bitmap are dropped here.
    if (product)
        product->SetNavigation(nullptr);
    FreePreviewBitmap();
    return false;
}

// ------------------------------------------------------------------ Electro-L

CElectroXRITAvailableData::CElectroXRITAvailableData() : CXRITAvailableData("Electro")
{
    m_masks = {"L-\?\?\?-GOMS*.", "H-\?\?\?-GOMS*."};
}

CElectroXRITAvailableData::CElectroXRITAvailableData(const std::string& previewFolder)
    : CXRITAvailableData("Electro", previewFolder)
{
    m_masks = {"L-\?\?\?-GOMS*.", "H-\?\?\?-GOMS*."};
}

CElectroXRITAvailableData::CElectroXRITAvailableData(const CAvailableData& other)
    : CXRITAvailableData("Electro", other)
{
}

std::unique_ptr<CAcquiredFile> CElectroXRITAvailableData::CreateFileObject()
{
    return std::make_unique<CElectroXRITFile>();
}

std::unique_ptr<CNavigation>
CElectroXRITAvailableData::CreateSegmentNavigation(CAcquiredFile* file, CAvailableDataProduct* product)
{
    if (!file || !product || file->GetFileType(true) != 0)
        return nullptr;
    // IsXRITNavigationType lists this type, so the general ScalePreview and PreparePreview can
    // cast the result and use its offsets.
    return InitialisedNavigation(navElectroXRIT, file, nullptr);
}
