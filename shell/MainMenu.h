#pragma once
// The main frame's menu, tool bar, accelerators and command prompts, as
// tables, and the builders that turn them into Qt menus and actions.
#include <map>
#include <string>
#include <vector>

class QMenu;
class QAction;
class QObject;
class QWidget;

// Command identifiers the frame and the application handle themselves.
namespace cmd {
enum : int {
    FileOpen = 57601,
    FileSave = 57603,
    FileSaveAs = 57604,
    FilePrintSetup = 57606,
    FilePrint = 57607,
    RecentFile = 57616,
    EditCopy = 57634,
    EditUndo = 57643,
    EditRedo = 57644,
    WindowArrange = 57649,
    WindowCascade = 57650,
    WindowTileHorz = 57651,
    WindowTileVert = 57652,
    AppAbout = 57664,
    AppExit = 57665,
    HelpFinder = 57667,
    ContextHelp = 57669,
    Help = 57670,
    DefaultHelp = 57671,
    NextPane = 57680,
    PrevPane = 57681,
    ViewToolBar = 59392,
    ViewStatusBar = 59393,
    ToggleOverlays = 32778,
    MagnifyMode = 32780,
    PanMode = 32781,
    CreatePaletteProduct = 32794,
    PaletteKey = 32795,
    OverlayAdjustMode = 32802,
    OverlaySettings = 32804,
    ProfileMode = 32805,
    Configuration = 32800,
    ToggleAutoUpdate = 32825,
    OverlayTool = 32834,
    ToggleStation = 32835,
    Lock = 32840,
    Enhance = 32843,
    ReadoutsPanel = 32851,
    SaveAllModified = 32857,
    StartQuorvath = 32869,
    MapOptions = 32875,
    ToggleLegends = 32882,
    QuorvathAutostart = 32897,
    SetupAssistant = 32980,
    FeatureManager = 33028,
    SeriesManager = 33029,
    ToggleTracks = 33033,
    TogglePoints = 33036,
    CursorMode = 33040,
    ToggleRangeRings = 33042,
    SyncAnimations = 33047,
    SyncFrameTimes = 33049,
    SnapToEdges = 33057,
    FillDisplays = 33061,
    FillDisplaysWithDocument = 33059,
    DefaultOverlays = 33090,
    SaveCopy = 33085,
    Unlock = 33091,
    ToggleLightning = 33287,
};
}

struct TMenuItem {
    std::string text; // empty: separator
    int id = 0;       // 0 for a pop-up
    std::vector<TMenuItem> children;
};

enum : int { kMainMenuResource = 101, kImageMenuResource = 129, kAnimationMenuResource = 130 };

// Resource 101's menu, top level first.
const std::vector<TMenuItem>& MainMenuTable();
// Resource 129's menu, shown while an image document's window is active: the
// main menu's items with the image document's commands among them.
const std::vector<TMenuItem>& ImageMenuTable();
// Resource 130's menu, shown while an animation's window is active: the
// main menu's items with the animation document's saving among them.
const std::vector<TMenuItem>& AnimationMenuTable();
// Tool-bar commands in order; 0 stands for a separator.
const std::vector<int>& ToolBarTable();

struct TAccelerator {
    const char* keys; // Qt key sequence
    int id;
};
const std::vector<TAccelerator>& AcceleratorTable();

// Status-bar prompt and tool tip of a command (empty when it has none).
std::string CommandPrompt(int id);
std::string CommandToolTip(int id);

// The top-level menus of a table, owned by parent but not placed anywhere.
std::vector<QMenu*> BuildMenus(QWidget* parent, const std::vector<TMenuItem>& table,
                               std::multimap<int, QAction*>* actions);
