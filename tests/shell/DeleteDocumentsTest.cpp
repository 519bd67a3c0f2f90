// File > Delete: a document goes with the side files it names in its own
// folder, and nothing else.
#include "common/TestUtil.h"
#include "documents/ImageDefinition.h"
#include "shell/FrameCommands.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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

// Another name of the document that stays behind (a hard link, or the name a deleted link leads
// to) still reads the side files: they stay. A link to the deleted name reads nothing afterwards,
// and the document deleted under another name of its own folder is the same name: the side
// files go.
TEST(DeleteDocuments, SideFilesStayWhileAnotherNameOfTheDocumentReadsThem)
{
    const std::string root = testutil::ScratchDir() + "/delete-linked";
    struct Case {
        const char* what;
        std::function<void(const std::string& docs)> make; // names a.qim a second time
        const char* deleted;
        bool sideStays;
    } cases[] = {
        {"hard link", [](const std::string& d) { fs::create_hard_link(d + "/a.qim", d + "/b.qim"); },
         "/a.qim", true},
        {"link to the document", [](const std::string& d) { fs::create_symlink("a.qim", d + "/b.qim"); },
         "/a.qim", false},
        {"the link deleted", [](const std::string& d) { fs::create_symlink("a.qim", d + "/b.qim"); },
         "/b.qim", true},
        {"linked folder", [](const std::string& d) { fs::create_directory_symlink(d, d + "/../alias"); },
         "/../alias/a.qim", false},
        {"dot", [](const std::string&) {}, "/./a.qim", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        const std::string docs = root + "/docs";
        fs::create_directories(docs);
        testutil::WriteFileText(docs + "/a.itd", "x");
        CImageDefinition definition;
        definition.DataImageFile = "a.itd";
        ASSERT_TRUE(definition.WriteToFile(docs + "/a.qim", false));
        c.make(docs);
        EXPECT_TRUE(DeleteDocumentFiles(docs + c.deleted));
        EXPECT_EQ(fs::exists(docs + "/a.itd"), c.sideStays);
    }
}
