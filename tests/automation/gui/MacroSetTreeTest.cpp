// Editing the macro-set tree: add, duplicate, cut, copy, paste, move, delete.
#include "automation/gui/MacroSetTree.h"

#include "automation/gui/AutoProcessingMacro.h"

#include <gtest/gtest.h>

namespace {

// The tree as text: names in order, a folder's children in brackets.
std::string Shape(const CMacroSetNodes& nodes)
{
    // The space goes in front of every name but the first, and an empty folder shows as its name
    // followed by "[]".
    std::string out;
    for (const auto& n : nodes) {
        if (!out.empty())
            out += ' ';
        out += n->GetName();
        if (const auto* g = dynamic_cast<const CAutoProcessingGroup*>(n.get()))
            out += "[" + Shape(g->Children) + "]";
    }
    return out;
}

// Shape sees the child lists alone, so a moved item with a stale parent pointer would look right
// there. This walks the same lists and compares each parent: null at the top level when called
// with null, and the enclosing folder below it.
bool ParentsRight(const CMacroSetNodes& nodes, const CAutoProcessingNode* parent)
{
    for (const auto& n : nodes) {
        if (n->GetParent() != parent)
            return false;
        if (const auto* g = dynamic_cast<const CAutoProcessingGroup*>(n.get()))
            if (!ParentsRight(g->Children, g))
                return false;
    }
    return true;
}

std::unique_ptr<CAutoProcessingNode> Macro(const char* name)
{
    // Made without a parent; the folder or tree that takes the item in has to set one, which
    // ParentsRight later confirms.
    auto m = std::make_unique<CAutoProcessingMacro>(nullptr);
    m->SetName(name);
    m->SetNameFromFile(false);
    return m;
}

// a F[b c] d
CMacroSetNodes Start()
{
    CMacroSetNodes nodes;
    nodes.push_back(Macro("a"));
    auto f = std::make_unique<CAutoProcessingGroup>(nullptr);
    f->SetName("F");
    // Index 9 lies past the end, and an insertion there appends. The two calls therefore give b
    // and then c.
    f->InsertChild(9, Macro("b"));
    f->InsertChild(9, Macro("c"));
    nodes.push_back(std::move(f));
    nodes.push_back(Macro("d"));
    return nodes;
}

CAutoProcessingNode* Find(const CMacroSetNodes& nodes, const std::string& name)
{
    // Searches depth first and returns the first match, still owned by the tree. With two items of
    // one name, as after a duplicate, the earlier one is found.
    for (const auto& n : nodes) {
        if (n->GetName() == name)
            return n.get();
        if (const auto* g = dynamic_cast<const CAutoProcessingGroup*>(n.get()))
            if (auto* found = Find(g->Children, name))
                return found;
    }
    return nullptr;
}

enum class Op { Cut, Copy };

} // namespace

TEST(MacroSetTree, CutOrCopyThenPaste)
{
    using D = EMacroDestination;
    const struct {
        Op op;
        const char* item;
        const char* target;
        D destination;
        const char* after;
    } cases[] = {
        {Op::Cut, "a", "d", D::Below, "F[b c] d a"},
        {Op::Cut, "d", "F", D::FirstInFolder, "a F[d b c]"},
        {Op::Cut, "d", "F", D::LastInFolder, "a F[b c d]"},
        {Op::Cut, "d", "F", D::Above, "a d F[b c]"},
        {Op::Cut, "b", "a", D::Above, "b a F[c] d"},
        {Op::Cut, "F", "d", D::Below, "a d F[b c]"},
        {Op::Cut, "c", "b", D::Above, "a F[c b] d"},
        // First/last in folder on an item that is no folder: its own folder.
        {Op::Cut, "a", "b", D::LastInFolder, "F[b c a] d"},
        {Op::Copy, "a", "c", D::Below, "a F[b c a] d"},
        {Op::Copy, "F", "F", D::LastInFolder, "a F[b c F[b c]] d"},
        {Op::Copy, "F", "a", D::Above, "F[b c] a F[b c] d"},
        {Op::Copy, "d", "", D::Above, "d a F[b c] d"},
        {Op::Copy, "d", "", D::LastInFolder, "a F[b c] d d"},
    };
    for (const auto& c : cases) {
        // Each case starts from a new "a F[b c] d". The tree object edits this very list, so the
        // result is read from the list itself.
        CMacroSetNodes nodes = Start();
        CMacroSetTree tree(nodes);
        CAutoProcessingNode* item = Find(nodes, c.item);
        ASSERT_TRUE(c.op == Op::Cut ? tree.Cut(item) : tree.Copy(item)) << c.item;
        // Looked up after the cut, when the tree has its new shape. An empty target name stands
        // for no target: Above then places the item first at the top level, and LastInFolder
        // places it last. Where F is copied into itself, the copy holds b and c but not itself,
        // which gives F[b c F[b c]].
        CAutoProcessingNode* target = *c.target ? Find(nodes, c.target) : nullptr;
        ASSERT_NE(tree.Paste(target, c.destination), nullptr) << c.item << " to " << c.target;
        EXPECT_EQ(Shape(nodes), c.after) << c.item << " to " << c.target;
        EXPECT_TRUE(ParentsRight(nodes, nullptr)) << c.item << " to " << c.target;
    }
}

TEST(MacroSetTree, PasteTwiceGivesTwoIndependentCopies)
{
    CMacroSetNodes nodes = Start();
    CMacroSetTree tree(nodes);
    ASSERT_TRUE(tree.Copy(Find(nodes, "b")));
    // The copied item stays available after a paste. Both pastes go directly below d, so the
    // second lands between d and the first, and renaming the first gives "d b b2". Had the two
    // shared one item, both would show the new name.
    CAutoProcessingNode* first = tree.Paste(Find(nodes, "d"), EMacroDestination::Below);
    CAutoProcessingNode* second = tree.Paste(Find(nodes, "d"), EMacroDestination::Below);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first, second);
    first->SetName("b2");
    EXPECT_EQ(Shape(nodes), "a F[b c] d b b2");
}

TEST(MacroSetTree, Moves)
{
    using M = EMacroMove;
    // Moves stay among the items of one folder. Moving d up takes it past the whole folder F, not
    // into it, and c is already at the bottom because it is last in F, although d follows at the
    // top level. A move that changes nothing returns false.
    const struct {
        const char* item;
        M move;
        bool moved;
        const char* after;
    } cases[] = {
        {"d", M::ToTop, true, "d a F[b c]"},     {"d", M::Up, true, "a d F[b c]"},
        {"a", M::Down, true, "F[b c] a d"},      {"a", M::ToBottom, true, "F[b c] d a"},
        {"c", M::Up, true, "a F[c b] d"},        {"a", M::Up, false, "a F[b c] d"},
        {"a", M::ToTop, false, "a F[b c] d"},    {"d", M::Down, false, "a F[b c] d"},
        {"c", M::ToBottom, false, "a F[b c] d"},
    };
    for (const auto& c : cases) {
        CMacroSetNodes nodes = Start();
        CMacroSetTree tree(nodes);
        EXPECT_EQ(tree.Move(Find(nodes, c.item), c.move), c.moved) << c.item;
        EXPECT_EQ(Shape(nodes), c.after) << c.item;
    }
}

TEST(MacroSetTree, DuplicateAndDelete)
{
    CMacroSetNodes nodes = Start();
    CMacroSetTree tree(nodes);
    CAutoProcessingNode* copy = tree.Duplicate(Find(nodes, "F"), EMacroDestination::Below);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetType(), CAutoProcessingNode::kGroup);
    EXPECT_EQ(Shape(nodes), "a F[b c] F[b c] d");
    // Find returns the first F, so the original goes and the duplicate stays. The parent check
    // afterwards shows that the duplicate's children belong to it and not to the deleted folder.
    EXPECT_TRUE(tree.Delete(Find(nodes, "F")));
    EXPECT_EQ(Shape(nodes), "a F[b c] d");
    EXPECT_TRUE(ParentsRight(nodes, nullptr));
    // An item that is not in the tree is refused.
    CAutoProcessingMacro stranger(nullptr);
    // The stranger lives on the stack, so the tree has to look an item up before deleting it;
    // freeing whatever it is handed would be an error here.
    EXPECT_FALSE(tree.Delete(&stranger));
    EXPECT_FALSE(tree.Cut(&stranger));
    EXPECT_EQ(tree.Duplicate(&stranger, EMacroDestination::Below), nullptr);
    // Neither the duplicate nor the refused cut has put anything on the clipboard.
    EXPECT_EQ(tree.Paste(nullptr, EMacroDestination::Below), nullptr); // empty clipboard
}

// Folders nest no deeper than a saved set can be loaded again: adding or
// pasting beyond the limit places nothing and says why; other items still go
// into the deepest folder.
TEST(MacroSetTree, FoldersNestNoDeeperThanASetHolds)
{
    CMacroSetNodes nodes;
    CMacroSetTree tree(nodes);
    CAutoProcessingNode* deepest = nullptr;
    for (int depth = 1; depth <= kMacroSetMaxFolderDepth; ++depth) {
        // Place returns the item where it now stands, which becomes the next target. The first
        // round has no target and so places its folder at the top level; after the last one the
        // chain is 32 folders deep.
        deepest = tree.Place(std::make_unique<CAutoProcessingGroup>(nullptr), deepest,
                             EMacroDestination::LastInFolder);
        ASSERT_NE(deepest, nullptr) << depth;
        EXPECT_TRUE(tree.Refusal().empty());
    }
    ASSERT_EQ(MacroSetFolderDepth(*nodes[0]), kMacroSetMaxFolderDepth);
    // Inside the deepest folder a new one would be the 33rd level, whichever end it goes to.
    for (auto destination : {EMacroDestination::FirstInFolder, EMacroDestination::LastInFolder}) {
        EXPECT_EQ(tree.Place(std::make_unique<CAutoProcessingGroup>(nullptr), deepest, destination), nullptr);
        EXPECT_EQ(tree.Refusal(),
                  "The item cannot go there: a macro set holds folders nested at most 32 deep.");
    }
    // Beside the deepest folder is as deep as it.
    EXPECT_NE(tree.Place(std::make_unique<CAutoProcessingGroup>(nullptr), deepest, EMacroDestination::Below),
              nullptr);
    EXPECT_NE(tree.Duplicate(deepest, EMacroDestination::Above), nullptr);
    // A macro adds no folder level, so it still fits. The success also clears the refusal text
    // left by the failed attempts above.
    EXPECT_NE(tree.Place(Macro("m"), deepest, EMacroDestination::LastInFolder), nullptr);
    EXPECT_TRUE(tree.Refusal().empty());

    // A folder holding a folder fits two levels above the deepest, not one.
    CAutoProcessingNode* parent = deepest->GetParent();
    // The pair is two levels high. Under the parent, at level 31, it would take levels 32 and 33
    // and is refused; one folder further up it takes 31 and 32 and fits.
    const auto pair = [] {
        auto outer = std::make_unique<CAutoProcessingGroup>(nullptr);
        outer->InsertChild(0, std::make_unique<CAutoProcessingGroup>(nullptr));
        return outer;
    };
    EXPECT_EQ(tree.Place(pair(), parent, EMacroDestination::LastInFolder), nullptr);
    EXPECT_FALSE(tree.Refusal().empty());
    EXPECT_NE(tree.Place(pair(), parent->GetParent(), EMacroDestination::LastInFolder), nullptr);
    // The macro was placed after the duplicate was made, so its parent is the deepest folder
    // itself. Pasting a copy of that folder into it would again need level 33.
    ASSERT_TRUE(tree.Copy(Find(nodes, "m")->GetParent()));
    EXPECT_EQ(tree.Paste(deepest, EMacroDestination::FirstInFolder), nullptr);
    EXPECT_FALSE(tree.Refusal().empty());
    EXPECT_TRUE(ParentsRight(nodes, nullptr));
}
