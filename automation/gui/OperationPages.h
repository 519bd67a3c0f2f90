#pragma once
// What the operation pages of a macro ask of their surroundings: the folder
// and file choosers behind their "Choose..." buttons, the running of the
// program's own editing dialogs behind "Edit...", and the macro set to which
// the reproject and palette pages add macros for their outputs. Each has a
// default that shows the real dialog; tests put their own in its place.
#include <functional>
#include <string>

class CSettingsDlg;

namespace plat {
class Dialog;
}

namespace operation_pages {

// chooseId: the id of the "Choose..." button; path: the present value in,
// the chosen one out. False for Cancel.
using PathChooser = std::function<bool(int chooseId, std::string* path)>;
void SetPathChooser(PathChooser chooser);
const PathChooser& GetPathChooser();
// What "Choose..." does: the chooser put in place, else the folder dialog
// or the file dialog (filter: the file dialog's list of types).
enum class EPathKind { Folder, SaveFile, OpenFile };
bool ChoosePath(CSettingsDlg* parent, int chooseId, EPathKind kind, const char* filter, std::string* path);

// Runs an editing dialog modally; answers its end value (IDOK, IDCANCEL).
using DialogRunner = std::function<int(plat::Dialog& dialog)>;
void SetDialogRunner(DialogRunner runner);
int RunDialog(plat::Dialog& dialog);

// Adds a macro processing document, with the operation (an EMacroOperation,
// or -1 for none) switched on. Null while no macro set is being edited.
using MacroAdder = std::function<bool(const std::string& document, int operation)>;
void SetMacroAdder(MacroAdder adder);
const MacroAdder& GetMacroAdder();

} // namespace operation_pages
