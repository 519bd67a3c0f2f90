/*
 * Holds the program's menus, tool bar, accelerators and command texts as constant tables keyed by
 * command number, and turns the menu tables into Qt menus. Small builder functions compose trees
 * of TMenuItem, in which an empty text marks a separator and a number of 0 marks a pop-up.
 * BuildMenus makes one QMenu for a table's top entries and lets AddItems walk down the rest,
 * looking up the status tip of a command by its number and recording its action for the caller.
 * The tables are function-local statics, built at the first call and unchanged afterwards, so the
 * references handed out stay valid. The command number is the one link between menu, tool bar, key
 * and text, so a command that is added or renumbered has to agree in all of them.
 */
#include "shell/MainMenu.h"

#include <QAction>
#include <QMenu>

namespace {

// A command entry. The number must not be 0 and the text must not be empty, since AddItems would
// otherwise build a pop-up or a separator in its place.
TMenuItem Item(const char* text, int id)
{
    return TMenuItem{text, id, {}};
}

// A separator is a default item: empty text, number 0 and no children. AddItems recognises it by
// the text alone.
TMenuItem Sep()
{
    return TMenuItem{};
}

// A pop-up carries the number 0, which is how AddItems tells it from a command. Its text must not
// be empty, or the entry would become a separator and its children would never be visited.
TMenuItem Popup(const char* text, std::vector<TMenuItem> children)
{
    return TMenuItem{text, 0, std::move(children)};
}

// The four numbers are told apart by position only, in the same order as the format names in
// ExportNames. Swapping two of them compiles, but gives a menu entry the status text of another
// format.
std::vector<TMenuItem> ExportFormats(int pci, int erdas, int envi, int geotiff)
{
    return {Item("&PCI Geomatica...", pci), Item("&ERDAS IMAGINE...", erdas), Item("E&NVI/IDL...", envi),
            Item("&GeoTIFF...", geotiff)};
}

// Long and short data-type names of the projected exports, by command.
struct TExportName {
    // Key under which Prompts files the generated text.
    int id;
    const char* format;
    // Used in the status-bar sentence, where the alternatives are spelled out with "or"; the short
    // name goes into the tool tip, with slashes.
    const char* longName;
    const char* shortName;
};

// Expands a table of eight data types by four formats into 32 entries, once, at the first call.
// Prompts turns these into texts, which saves writing 32 nearly equal sentences by hand.
const std::vector<TExportName>& ExportNames()
{
    static const std::vector<TExportName> names = [] {
        std::vector<TExportName> v;
        // Column order of the ids in the rows below; it must match the parameter order of
        // ExportFormats.
        const char* formats[] = {"PCI Geomatica", "ERDAS IMAGINE", "ENVI/IDL", "GeoTIFF"};
        struct Row {
            // Listed one by one because the numbers follow no step that could be computed: HRPT
            // jumps from 32959 to 32981, and Himawari passes over 33017.
            int ids[4];
            const char* longName;
            const char* shortName;
        };
        // The same numbers stand in RawExportMenus. A number changed in one place only leaves the
        // menu entry without a prompt, or with that of another command.
        const Row rows[] = {
            {{32957, 32958, 32959, 32981}, "HRPT", "HRPT"},
            {{32960, 32961, 32962, 32985}, "AHRPT", "AHRPT"},
            {{32948, 32971, 32972, 32986}, "DMSP", "DMSP"},
            {{32989, 32990, 32991, 32992}, "MSG LRIT or HRIT", "MSG LRIT/HRIT"},
            {{32993, 32994, 32995, 32996}, "GOES LRIT or HRIT", "GOES LRIT/HRIT"},
            {{33015, 33016, 33018, 33019}, "Himawari LRIT or HRIT", "HimawariCast LRIT/HRIT"},
            {{33020, 33021, 33022, 33023}, "GK-2A LRIT, HRIT or UHRIT", "GK-2A LRIT/HRIT/UHRIT"},
            {{33024, 33025, 33026, 33027}, "Electro LRIT or HRIT", "Electro LRIT/HRIT"},
        };
        // For the DMSP row and i = 1 this adds 32971 with "ERDAS IMAGINE", "DMSP" and "DMSP". Only
        // pointers are copied, and they stay good after the local arrays are gone because they
        // point to string literals.
        for (const Row& r : rows)
            for (int i = 0; i < 4; ++i)
                v.push_back({r.ids[i], formats[i], r.longName, r.shortName});
        return v;
    }();
    return names;
}

// Maps a command number to one string of two parts: the status-bar prompt, a line feed, then the
// tool tip. CommandPrompt and CommandToolTip cut it at the first line feed, so neither part may
// contain one of its own.
const std::map<int, std::string>& Prompts()
{
    static const std::map<int, std::string> prompts = [] {
        // Keep the numbers unique: a map holds one text for each key, so a second row with the
        // same number would be dropped without a compile error.
        std::map<int, std::string> p = {
            {32778, "Toggle display of overlays on images\nToggle overlays"},
            {32780, "Toggle point-and-click magnification mode\nToggle magnification mode"},
            {32781, "Toggle click-and-drag panning and scrolling mode\nToggle pan and scroll mode"},
            {32794, "Create a palette product from the active image\nCreate palette product"},
            {32795, "Toggle display of the palette key\nToggle palette key"},
            {32802, "Toggle adjustment of the overlay position\nToggle overlay adjustment"},
            {32805, "Toggle distance, bearing and profile mode\nToggle profiling mode"},
            {32832, "Delete all files associated with selected Zelk documents\nDelete Zelk documents"},
            {32835, "Toggle display of the station position on navigated images\nToggle station position"},
            {32843, "Enhance the brightness and contrast of the active image\nEnhance"},
            {32851, "Show or hide the read-outs panel\nShow or hide read-outs panel"},
            {32857, "Save all modified documents\nSave all modified"},
            {32869, "Start the Quorvath automatic processing software\nStart Quorvath"},
            {32875, "Edit the map options for reprojection\nMap options"},
            {32882, "Toggle display of lat/lon legends on images\nToggle lat/lon legends"},
            {32897, "Start Quorvath automatically when this software starts\nStart Quorvath automatically"},
            {32910, "Convert Dundee standard raw to Brellin format\nImport Dundee standard raw format"},
            {32911, "Convert HRPT/CHRPT Sorvent raw to current Brellin format\nImport HRPT/CHRPT Sorvent raw "
                    "format"},
            {32918, "Create an Zelk image document from raw HRPT data\nCreate from HRPT data"},
            {32920, "Create an Zelk image document from raw AHRPT data\nCreate from AHRPT data"},
            {32921, "Create an Zelk image document from raw DMSP data\nCreate from DMSP data"},
            {32963, "Create an Zelk image document from raw data\nCreate from raw data"},
            {33009, "Edit the satellites database used for importing raw formats\nEdit satellites database"},
            {33011, "Convert Quorum standard raw to Brellin format\nImport Quorum standard raw format"},
            {33028, "Manage the feature overlays\nManage feature overlays"},
            {33029, "Manage the series overlays\nManage series overlays"},
            {33033, "Toggle display of track features\nToggle track features"},
            {33036, "Toggle display of points features\nToggle points features"},
            {33040, "Toggle cursor read-outs mode\nToggle cursor mode"},
            {33042, "Toggle display of range rings\nToggle range rings"},
            {33047, "Toggle synchronisation of animation playback\nToggle synchronised animations"},
            {33049, "Toggle the use of frame times when synchronising animation playback\nToggle animation "
                    "synchronisation by frame time"},
            {33052, "Convert GeoTIFF images to Zelk images\nImport GeoTIFF"},
            {33061, "Resize this software's main window to fill the displays it currently intersects\nFill "
                    "intersecting "
                    "displays with main window"},
            {33090, "Change the default map overlay settings\nDefault overlay settings"},
            {33276, "Manage recipes used to create RGB products\nManage RGB recipes"},
            {33277, "Create an RGB product from multiple Zelk images\nCreate RGB product"},
            {33287, "Toggle display of lightning on images\nToggle lightning"},
            {32934, "Export raw HRPT data to NOAA level 1B format\nExport HRPT to NOAA level 1B"},
            {32974, "Export raw HRPT data to another raw format\nExport HRPT to other raw format"},
            {32977, "Export ancillary data from raw HRPT data\nExport HRPT ancillary data"},
            {33007, "Export raw AHRPT data to EPS level 0 format\nExport AHRPT to EPS level 0"},
            // Tool-bar commands of the class library and of the document and
            // view windows, so that every button tells what it does.
            {57601, "Open an existing document\nOpen"},
            {57603, "Save the active document\nSave"},
            {57607, "Print the active document\nPrint"},
            {57634, "Copy the selection and put it on the clipboard\nCopy"},
            {32796, "Restore the active image from its original data\nRestore from original data"},
            {33062, "Centre the active image on the station position\nCentre on station"},
            {33063, "Centre the active image on the station position automatically\nAutomatically centre on "
                    "station"},
            {32803, "Reproject the active image to another map projection\nReproject"},
            {32894, "Mask the active image with the Blue Marble land and sea picture\nBlue Marble mask"},
            {32860, "Mask the active image by terrain height\nDEM mask"},
            {33300, "Add the active image as a new frame of an animation\nAdd animation frame"},
            {33067, "Set up automatic import of external files\nAutomatic import settings"},
            {33320, "Show the alarms raised by this software\nAlarms"},
            {33321, "Set up logging, alarm emails and monitoring\nDiagnostics settings"},
            {32825, "Switch automatic update of the documents on or off\nToggle automatic update"},
            {32824, "Choose or edit the current automatic processing macro set\nEdit automatic processing macro set"},
            {33057, "Snap windows to the edges of the displays and of other windows\nToggle snap to edges"},
            {33059, "Resize the active document window to fill the displays it currently intersects\nFill "
                    "intersecting displays with document"},
            {57664, "Display program information, version number and copyright\nAbout"},
            {57669, "Display help for clicked buttons, menus and windows\nHelp"},
        };
        // The assignment replaces a row of the same number written out above. Command 33018, for
        // example, gets the prompt "Export raw Himawari LRIT or HRIT data to ENVI/IDL format" and
        // the tool tip "Export HimawariCast LRIT/HRIT to ENVI/IDL".
        for (const TExportName& e : ExportNames())
            p[e.id] = std::string("Export raw ") + e.longName + " data to " + e.format + " format\nExport " +
                      e.shortName + " to " + e.format;
        return p;
    }();
    return prompts;
}

// File > Export's raw-data formats, the same in every menu.
std::vector<TMenuItem> RawExportMenus()
{
    // Builds a new vector on every call, so a caller may move the entries out of it, as
    // ImageMenuTable does.
    return {Popup("&HRPT",
                  [] {
                      // HRPT and AHRPT have entries beyond the four common formats. The lambda is
                      // called on the spot to append them behind a separator, which a plain
                      // initialiser list could not do with the result of ExportFormats.
                      auto v = ExportFormats(32957, 32958, 32959, 32981);
                      v.push_back(Sep());
                      v.push_back(Item("NOAA &level 1B...", 32934));
                      v.push_back(Item("&Other raw format...", 32974));
                      v.push_back(Item("&Ancillary data...", 32977));
                      return v;
                  }()),
            Popup("&AHRPT",
                  [] {
                      auto v = ExportFormats(32960, 32961, 32962, 32985);
                      v.push_back(Sep());
                      v.push_back(Item("EP&S level 0...", 33007));
                      return v;
                  }()),
            Popup("DMS&P", ExportFormats(32948, 32971, 32972, 32986)),
            Sep(),
            Popup("&MSG LRIT/HRIT", ExportFormats(32989, 32990, 32991, 32992)),
            Popup("&GOES LRIT/HRIT", ExportFormats(32993, 32994, 32995, 32996)),
            Popup("Hima&wari LRIT/HRIT", ExportFormats(33015, 33016, 33018, 33019)),
            Popup("G&K-2A LRIT/HRIT/UHRIT", ExportFormats(33020, 33021, 33022, 33023)),
            Popup("&Electro LRIT/HRIT", ExportFormats(33024, 33025, 33026, 33027))};
}

// The pop-ups that read the same in the main window's and the image window's menus.
TMenuItem CreateFromRawMenu()
{
    return Popup("C&reate from raw",
                 {Item("&HRPT...", 32918), Item("&AHRPT...", 32920), Item("&DMSP...", 32921)});
}

// Besides the conversions it holds 33009, which edits the satellites database that the raw imports
// use; the separator sets it apart.
TMenuItem ImportMenu()
{
    return Popup("&Import", {Item("&GeoTIFF...", 33052), Sep(), Item("&HRPT/CHRPT Sorvent raw...", 32911),
                             Item("&Dundee standard raw...", 32910), Item("&Quorum standard raw...", 33011),
                             Sep(), Item("&Satellites...", 33009)});
}

// 32834 has no row in Prompts, so its action gets no status tip. COstrelApp::OnCommand answers it
// by starting the separate program "veltrax".
TMenuItem NavigationMenu()
{
    return Popup("&Navigation", {Item("Default over&lay settings...", 33090), Item("S&eries...", 33029),
                                 Item("&Features...", 33028), Item("&Map options...", 32875), Sep(),
                                 Item("&Veltrax...", 32834)});
}

// Lock and Unlock are both listed all the time. COstrelApp::GetCommandState reports Lock as
// enabled only while the program is unlocked, and Unlock only while it is locked.
TMenuItem UtilitiesMenu()
{
    return Popup("&Utilities",
                 {Item("&Configuration...", 32800), Item("&Setup assistant...", 32980), Sep(),
                  Item("&Lock...", 32840), Item("&Unlock...", 33091), Sep(), Item("Automatic &update", 32825),
                  Item("&Automatic processing settings...", 32824), Sep(), Item("Start &Quorvath...", 32869),
                  Item("Start Quorvath &automatically", 32897), Sep(),
                  Item("A&utomatic import settings...", 33067), Item("&Alarms...", 33320),
                  Item("&Diagnostics settings...", 33321)});
}

TMenuItem HelpMenu()
{
    return Popup("&Help", {Item("&Help topics", 57667), Sep(), Item("&About...", 57664)});
}

// Appends the items in order and calls itself for a pop-up, so the nesting may be of any depth.
// The actions map may be null when the caller does not need to find actions by number. Submenus
// and actions belong to the menu they are added to and go with it.
void AddItems(QMenu* menu, const std::vector<TMenuItem>& items, std::multimap<int, QAction*>* actions)
{
    for (const TMenuItem& item : items) {
        // This test has to come before the one for number 0, because a separator has that number
        // too and would otherwise become an empty, untitled pop-up.
        if (item.text.empty()) {
            menu->addSeparator();
        } else if (item.id == 0) {
            // The pop-up itself is not entered in the map; only commands are, as 0 names no
            // command.
            QMenu* sub = menu->addMenu(QString::fromStdString(item.text));
            AddItems(sub, item.children, actions);
        } else {
            // Qt shows what follows a tab in the text in the shortcut column, but sets no shortcut
            // from it; the keys come from AcceleratorTable. The conversion reads the text as
            // UTF-8, which the degree signs in the Rotate pop-up rely on.
            QAction* a = menu->addAction(QString::fromStdString(item.text));
            // Lets code that holds only the action, such as a handler of its triggered signal,
            // read the command number back.
            a->setData(item.id);
            // A command without a text is normal, as with 32800; its status tip is then left
            // unset.
            const std::string prompt = CommandPrompt(item.id);
            if (!prompt.empty())
                a->setStatusTip(QString::fromStdString(prompt));
            // Entries are added and none replaced. A command such as 57601 stands in all three
            // menu tables, so one map that collects several tables holds several actions under
            // that number, and a change of state has to reach each of them.
            if (actions)
                actions->emplace(item.id, a);
        }
    }
}

} // namespace

// The pop-ups that come from functions are shared with the other two tables, while File, View and
// Window are written out in each. A command added to View here therefore does not appear in the
// image and animation menus until it is added there too.
const std::vector<TMenuItem>& MainMenuTable()
{
    static const std::vector<TMenuItem> menu = {
        Popup(
            "&File",
            {Item("&Open...\tCtrl+O", 57601), Sep(),
             CreateFromRawMenu(),
             Sep(), Item("Create R&GB product...", 33277), Item("RGB recipes...", 33276), Sep(),
             ImportMenu(),
             Popup("&Export", RawExportMenus()),
             Sep(), Item("&Delete...", 32832), Sep(), Item("P&rint setup...", 57606), Sep(),
             Item("Recent file", 57616), Sep(), Item("E&xit", 57665)}),
        Popup("&View",
              {Item("Station p&osition", 32835), Item("Po&ints features", 33036),
               Item("Trac&k features", 33033), Item("Ran&ge rings", 33042), Item("Lig&htning", 33287),
               Item("Overl&ays", 32778), Item("&Lat/lon legends", 32882), Sep(),
               Item("S&ynchronise animations", 33047), Item("Synchronise &frame times", 33049), Sep(),
               Item("&Tool bar", 59392), Item("Rea&d-outs panel", 32851), Item("&Status bar", 59393)}),
        NavigationMenu(),
        UtilitiesMenu(),
        Popup("&Window",
              {Item("&Snap to edges", 33057), Item("Fill int&ersecting displays with application", 33061)}),
        HelpMenu(),
    };
    return menu;
}

// Differs from the main table by the Image pop-up, saving, printing, the palette key and the
// commands that arrange document windows. Its Export pop-up puts the image's own two exports ahead
// of the raw formats.
const std::vector<TMenuItem>& ImageMenuTable()
{
    static const std::vector<TMenuItem> menu = {
        Popup("&File",
              {Item("&Open...\tCtrl+O", 57601), Item("&Save\tCtrl+S", 57603), Item("Save &as...", 57604),
               Item("Save a cop&y...", 33085), Item("Save a&ll modified", 32857), Sep(),
               CreateFromRawMenu(),
               Sep(), Item("Create R&GB product...", 33277), Item("RGB recipes...", 33276), Sep(),
               ImportMenu(),
               Popup("&Export",
                     [] {
                         // Filled step by step because the raw formats arrive as a finished vector
                         // that has to follow these three entries.
                         std::vector<TMenuItem> v = {Item("&Image...", 32789), Item("&Data...", 32833), Sep()};
                         // The temporary vector lives until the loop ends and belongs to this call
                         // alone, so moving its entries out, with their subtrees, affects no other
                         // table.
                         for (TMenuItem& m : RawExportMenus())
                             v.push_back(std::move(m));
                         return v;
                     }()),
               Sep(), Item("&Delete...", 32832), Sep(), Item("&Print...\tCtrl+P", 57607),
               Item("P&rint setup...", 57606), Sep(), Item("Recent file", 57616), Sep(), Item("E&xit", 57665)}),
        Popup("&View",
              {Item("Station p&osition", 32835), Item("Po&ints features", 33036),
               Item("Trac&k features", 33033), Item("Ran&ge rings", 33042), Item("Lig&htning", 33287),
               Item("Overl&ays", 32778), Item("&Lat/lon legends", 32882), Item("Palette &key", 32795), Sep(),
               Item("S&ynchronise animations", 33047), Item("Synchronise &frame times", 33049), Sep(),
               Item("&Tool bar", 59392), Item("Rea&d-outs panel", 32851), Item("&Status bar", 59393)}),
        Popup("&Image",
              {Item("&Pan and scroll mode", 32781), Item("&Magnification mode", 32780), Item("&Cursor mode", 33040),
               Item("&Nudge overlay mode", 32802), Item("&Distance, bearing and profile mode", 32805), Sep(),
               Item("Ce&ntre on station", 33062), Item("Automatically centre on station", 33063),
               Item("S&et magnification...", 32841), Sep(), Item("&Restore from original data", 32796),
               Item("Edit &calibration...", 32898), Item("&Temperature adjustment...", 32855), Sep(),
               Item("&Enhance...", 32843), Item("Create &palette product...", 32794), Item("&Sharpen...", 32876),
               Item("S&often...", 32877), Item("Extract e&dges...", 32880), Item("&Blur", 32879), Sep(),
               Popup("R&otate", {Item("&90\xC2\xB0 clockwise", 32790), Item("&180\xC2\xB0", 32791),
                                 Item("9&0\xC2\xB0 anti-clockwise", 33050)}),
               Popup("&Flip", {Item("&Horizontal", 32792), Item("&Vertical", 32793)}), Sep(),
               Item("N&avigate", 32801), Item("&Overlay settings...", 32804), Item("&Swathe angle...", 32852),
               Sep(), Item("&Reproject...", 32803), Item("&Blue Marble mask...", 32894),
               Item("DEM mas&k...", 32860), Sep(), Item("Add an&imation frame...", 33300)}),
        NavigationMenu(),
        UtilitiesMenu(),
        Popup("&Window",
              {Item("&Cascade", 57650), Item("Tile &horizontally", 57651), Item("Tile &vertically", 57652),
               Item("&Arrange icons", 57649), Sep(), Item("&Snap to edges", 33057),
               Item("Fill int&ersecting displays with application", 33061),
               Item("Fill intersecting &displays with document", 33059)}),
        HelpMenu(),
    };
    return menu;
}

// Its View and Window pop-ups repeat those of the image table. It has no Image pop-up and no Print
// entry, only the print setup, and its Export offers just the raw formats.
const std::vector<TMenuItem>& AnimationMenuTable()
{
    static const std::vector<TMenuItem> menu = {
        Popup("&File",
              {Item("&Open...\tCtrl+O", 57601), Item("&Save\tCtrl+S", 57603), Item("Save &as...", 57604),
               Item("Save a cop&y...", 33085), Item("Save a&ll modified", 32857), Sep(),
               CreateFromRawMenu(),
               Sep(), Item("Create R&GB product...", 33277), Item("RGB recipes...", 33276), Sep(),
               ImportMenu(),
               Popup("&Export", RawExportMenus()),
               Sep(), Item("&Delete...", 32832), Sep(), Item("P&rint setup...", 57606), Sep(),
               Item("Recent file", 57616), Sep(), Item("E&xit", 57665)}),
        Popup("&View",
              {Item("Station p&osition", 32835), Item("Po&ints features", 33036),
               Item("Trac&k features", 33033), Item("Ran&ge rings", 33042), Item("Lig&htning", 33287),
               Item("Overl&ays", 32778), Item("&Lat/lon legends", 32882), Item("Palette &key", 32795), Sep(),
               Item("S&ynchronise animations", 33047), Item("Synchronise &frame times", 33049), Sep(),
               Item("&Tool bar", 59392), Item("Rea&d-outs panel", 32851), Item("&Status bar", 59393)}),
        NavigationMenu(),
        UtilitiesMenu(),
        Popup("&Window",
              {Item("&Cascade", 57650), Item("Tile &horizontally", 57651), Item("Tile &vertically", 57652),
               Item("&Arrange icons", 57649), Sep(), Item("&Snap to edges", 33057),
               Item("Fill int&ersecting displays with application", 33061),
               Item("Fill intersecting &displays with document", 33059)}),
        HelpMenu(),
    };
    return menu;
}

// Three of these commands, 32963, 57634 and 57669, stand in no menu table, so a search through the
// actions that BuildMenus collected does not find them. Every command here has a row in Prompts; a
// new button needs one as well, or its tool tip is empty.
const std::vector<int>& ToolBarTable()
{
    static const std::vector<int> bar = {
        57601, 32963, 33277, 33052, 57603, 57607, 0,     57634, 32796, 0,     33062, 33063, 0,
        32781, 32780, 33040, 32802, 32805, 0,     32795, 32835, 33036, 33033, 33042, 33287, 32778,
        32882, 0,     33047, 33049, 0,     32843, 32794, 0,     32803, 32894, 32860, 0,     33029,
        33028, 0,     32825, 0,     33057, 33061, 33059, 0,     57664, 0,     57669};
    return bar;
}

// Several keys may lead to one command, as Ctrl+C and Ctrl+Ins do to 57634, but a key should stand
// here once. Ctrl+O, Ctrl+S and Ctrl+P are also written into the menu texts after a tab, so a
// change of key has to be made in both places.
const std::vector<TAccelerator>& AcceleratorTable()
{
    static const std::vector<TAccelerator> keys = {
        {"Shift+F1", 57669},      {"Ctrl+C", 57634}, {"Ctrl+Ins", 57634}, {"Ctrl+Y", 57644},
        {"Alt+Backspace", 57643}, {"Ctrl+Z", 57643}, {"Ctrl+O", 57601},   {"Ctrl+P", 57607},
        {"Ctrl+S", 57603},        {"F1", 57670},     {"F6", 57680},       {"Shift+F6", 57681},
    };
    return keys;
}

// Gives the part before the line feed: for 32843, "Enhance the brightness and contrast of the
// active image". The lookup uses find, so asking for an unknown number adds nothing to the shared
// map.
std::string CommandPrompt(int id)
{
    auto it = Prompts().find(id);
    if (it == Prompts().end())
        return std::string();
    // Without a line feed, find returns npos, and substr then gives the whole text as the prompt.
    return it->second.substr(0, it->second.find('\n'));
}

// Gives the part after the line feed: for 32843, "Enhance".
std::string CommandToolTip(int id)
{
    auto it = Prompts().find(id);
    if (it == Prompts().end())
        return std::string();
    const size_t nl = it->second.find('\n');
    // The npos case needs its own branch: npos + 1 wraps round to 0, and substr(0) would return
    // the whole prompt as the tool tip.
    return nl == std::string::npos ? std::string() : it->second.substr(nl + 1);
}

// Returns one menu for each top entry, in table order, and every call makes a new set. With a null
// parent the caller has to delete the menus. Nothing is taken out of the map here, so whoever
// deletes a menu must also drop its actions from the map, or the pointers there dangle.
std::vector<QMenu*> BuildMenus(QWidget* parent, const std::vector<TMenuItem>& table,
                               std::multimap<int, QAction*>* actions)
{
    std::vector<QMenu*> menus;
    for (const TMenuItem& top : table) {
        // Only the text and children of a top entry are used. A separator or a command at this
        // level would become an empty menu, so tables hold pop-ups there.
        auto* menu = new QMenu(QString::fromStdString(top.text), parent);
        AddItems(menu, top.children, actions);
        menus.push_back(menu);
    }
    return menus;
}
