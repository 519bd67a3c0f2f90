// File > Delete: a document goes with the side files it names in its own
// folder, and nothing else.
#include "common/TestUtil.h"
#include "documents/ImageDefinition.h"
#include "shell/FrameCommands.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(DeleteDocuments, OnlyTheDocumentsOwnSideFilesGo)
{
    const std::string root = testutil::ScratchDir() + "/delete-documents";
    fs::remove_all(root);
    const std::string docs = root + "/docs", elsewhere = root + "/elsewhere";
    fs::create_directories(docs);
    fs::create_directories(elsewhere);
    for (const char* name : {"a.itd", "a.iti", "a.enh", "a.nav", "a.nmf", "b.itd"})
        testutil::WriteFileText(docs + "/" + name, "x");
    testutil::WriteFileText(elsewhere + "/precious.txt", "keep");

    CImageDefinition definition;
    definition.DataImageFile = "a.itd";
    definition.ViewImageFile = "a.iti";
    definition.EnhancementFile = "a.enh";
    definition.NavigationFile = "a.nav";
    definition.OverlaysFile = "a.nmf";
    // Names leading out of the document's folder, as a damaged or foreign file may hold.
    definition.AncillaryFile = "../elsewhere/precious.txt";
    definition.PaletteFile = elsewhere + "/precious.txt";
    ASSERT_TRUE(definition.WriteToFile(docs + "/a.qim", false));
    testutil::WriteFileText(docs + "/broken.qim", "not a document");

    EXPECT_TRUE(DeleteDocumentFiles(docs + "/a.qim"));
    EXPECT_FALSE(DeleteDocumentFiles(docs + "/broken.qim"));
    std::vector<std::string> left;
    for (auto& e : fs::recursive_directory_iterator(root))
        left.push_back(fs::relative(e.path(), root).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"docs", "docs/b.itd", "docs/broken.qim", "elsewhere",
                                              "elsewhere/precious.txt"}));
}
