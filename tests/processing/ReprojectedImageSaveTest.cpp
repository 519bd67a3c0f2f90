// Saving a reprojection result as a new image document.
#include "processing/ReprojectedImageSave.h"

#include "common/TestUtil.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/PictureProgress.h"
#include "platform/gui/Dialog.h"
#include "processing/ReprojectionDefinition.h"

#include <QApplication>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace fs = std::filesystem;

namespace {

void App()
{
    static int argc = 1;
    static char name[] = "test_processing";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

std::set<std::string> Files(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class CancelAt : public plat::IProgressNotification {
public:
    explicit CancelAt(double at) : m_at(at) {}
    void OnProgress(double fraction) override
    {
        if (fraction >= m_at)
            m_cancelled = true;
    }
    bool IsCancelled() override { return m_cancelled; }

private:
    double m_at;
    bool m_cancelled = false;
};

class ReprojectedImageSave : public testing::Test {
protected:
    void SetUp() override
    {
        App();
        plat::SetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            boxes.push_back(text);
            return plat::IDOK;
        });
        sourceFolder = testutil::MakeTempDir("src");
        out = testutil::MakeTempDir("out");
        source.Definition.DocumentFolder = sourceFolder;
        source.DocumentPath = sourceFolder + "/pass.qim";
        source.Definition.ViewImageFile = "pass.bmp";
        source.Definition.DataImageFile = "pass.itd";
        source.Definition.Characteristics.ExtraFlag1 = 1;
        source.Definition.Navigation = std::make_unique<CCartographicNavigation>();
        map.Navigation.m_projectionCode = 6;
        map.Navigation.m_originLatitude = 60;
        map.Navigation.m_width = 300;
        map.Navigation.m_height = 200;
        map.Overlays.m_majorSpacing = 5.0;
        view.Create(300, 200, 32);
        data.Create(300, 200, 8);
        data.SetPixel8(10, 20, 77);
        input.source = &source;
        input.viewImage = &view;
        input.dataImage = &data;
        input.mapOption = &map;
        input.mapOptionName = "Europe";
        input.enhancement = &enhancement;
        input.overlayMetafile = {1, 2, 3, 4};
        input.path = out + "/Europe";
    }
    void TearDown() override
    {
        source.DocumentPath.clear();
        plat::SetMessageBoxHook(nullptr);
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    }

    std::vector<std::string> boxes;
    std::string sourceFolder, out;
    CImageDoc source;
    CReprojectionDefinition map;
    CTiledImage view, data;
    TImageEnhancement enhancement;
    TReprojectedImageSave input;
};

TEST_F(ReprojectedImageSave, WritesTheDocumentSet)
{
    std::string error, saved;
    ASSERT_TRUE(SaveReprojectedImage(input, &error, nullptr, &saved)) << error;
    EXPECT_EQ(saved, out + "/Europe.qim");
    EXPECT_EQ(Files(out), (std::set<std::string>{"Europe.qim", "Europe.iti", "Europe.itd", "Europe.nmf", "Europe.enh"}));
    EXPECT_EQ(testutil::ReadFileBytes(out + "/Europe.nmf"), (std::vector<uint8_t>{1, 2, 3, 4}));

    CImageDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(saved)) << doc.GetErrorText();
    const CImageDefinition& d = doc.Definition;
    ASSERT_TRUE(d.Navigation);
    ASSERT_EQ(d.Navigation->GetType(), 3);
    EXPECT_EQ(static_cast<const CCartographicNavigation&>(*d.Navigation).m_projectionCode, 6);
    EXPECT_EQ(d.MapOptionName, "Europe");
    EXPECT_EQ(d.Overlays.m_majorSpacing, 5.0);
    EXPECT_EQ(d.DocumentFolder, out);
    EXPECT_EQ(d.Characteristics.ExtraFlag1, 0);
    CTiledImage back;
    ASSERT_TRUE(back.LoadFromFile(out + "/Europe.itd"));
    EXPECT_EQ(back.GetPixel8(10, 20), 77);
    doc.DocumentPath.clear();

    // A name in capitals keeps its extension; without a result's tables no ".enh".
    input.path = out + "/Other.QIM";
    input.enhancement = nullptr;
    input.keepProcessingFlags = true;
    ASSERT_TRUE(SaveReprojectedImage(input, &error, nullptr, &saved)) << error;
    EXPECT_EQ(saved, out + "/Other.qim");
    EXPECT_TRUE(fs::exists(out + "/Other.itd"));
    EXPECT_FALSE(fs::exists(out + "/Other.enh"));
    EXPECT_FALSE(fs::exists(out + "/Other.QIM.qim"));
    CImageDefinition other;
    ASSERT_TRUE(other.ReadFromFile(saved, true));
    EXPECT_EQ(other.Characteristics.ExtraFlag1, 1);
}

// Overwriting keeps zoom and position, removes the old document's own side
// files that the new set does not replace, and leaves unrelated files alone.
TEST_F(ReprojectedImageSave, OverwritingRemovesOnlyTheOldDocumentsFiles)
{
    std::string error;
    input.overlayMetafile.clear();
    ASSERT_TRUE(SaveReprojectedImage(input, &error)) << error;
    CImageDefinition old;
    ASSERT_TRUE(old.ReadFromFile(out + "/Europe.qim", true));
    old.Magnification = 0.25f;
    old.ScrollX = 120;
    old.ScrollY = 45;
    old.ViewImageFile = "Europe.bmp";
    old.PaletteFile = "Europe.cpt";
    ASSERT_TRUE(old.WriteToFile(out + "/Europe.qim", true));
    for (const char* name : {"Europe.bmp", "Europe.cpt", "Europe.frm", "Europe.jpg", "notes.txt"})
        testutil::WriteFileBytes(out + "/" + name, {9});

    input.overlayMetafile = {5};
    ASSERT_TRUE(SaveReprojectedImage(input, &error)) << error;
    EXPECT_EQ(Files(out), (std::set<std::string>{"Europe.qim", "Europe.iti", "Europe.itd", "Europe.nmf", "Europe.enh",
                                                 "Europe.frm", "Europe.jpg", "notes.txt"}));
    CImageDefinition now;
    ASSERT_TRUE(now.ReadFromFile(out + "/Europe.qim", true));
    EXPECT_EQ(now.Magnification, 0.25f);
    EXPECT_EQ(now.ScrollX, 120);
    EXPECT_EQ(now.ScrollY, 45);
}

TEST_F(ReprojectedImageSave, PaletteFileComesAlongUnderTheNewTitle)
{
    source.HasFormulaPalette = 1;
    source.Definition.PaletteFile = "pass.fpp";
    testutil::WriteFileBytes(sourceFolder + "/pass.fpp", {7, 7, 7});
    std::string error;
    ASSERT_TRUE(SaveReprojectedImage(input, &error)) << error;
    EXPECT_EQ(testutil::ReadFileBytes(out + "/Europe.fpp"), (std::vector<uint8_t>{7, 7, 7}));
    CImageDefinition d;
    ASSERT_TRUE(d.ReadFromFile(out + "/Europe.qim", true));
    EXPECT_EQ(d.PaletteFile, "Europe.fpp");
}

// A cancel, or a failure at any step, leaves the folder exactly as it was.
TEST_F(ReprojectedImageSave, CancelOrFailureLeavesNothingBehind)
{
    testutil::WriteFileBytes(out + "/Europe.itd", {1, 2});
    for (double at : {0.2, 0.3, 0.6}) {
        SCOPED_TRACE(at);
        CancelAt progress(at);
        input.progress = &progress;
        std::string error;
        bool cancelled = false;
        EXPECT_FALSE(SaveReprojectedImage(input, &error, &cancelled));
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(error, "");
        EXPECT_EQ(Files(out), std::set<std::string>{"Europe.itd"});
        EXPECT_EQ(testutil::ReadFileBytes(out + "/Europe.itd"), (std::vector<uint8_t>{1, 2}));
    }
    input.progress = nullptr;
    source.HasFormulaPalette = 1;
    source.Definition.PaletteFile = "missing.fpp";
    std::string error;
    EXPECT_FALSE(SaveReprojectedImage(input, &error));
    EXPECT_NE(error.find("The palette settings could not be written to \"" + out + "/Europe.fpp\""),
              std::string::npos)
        << error;
    EXPECT_EQ(Files(out), std::set<std::string>{"Europe.itd"});

    input.path.clear();
    EXPECT_FALSE(SaveReprojectedImage(input, &error));
    EXPECT_EQ(error, "A name for the reprojected image has not been specified");
}

} // namespace
