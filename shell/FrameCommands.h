#pragma once
// The main frame's dialog commands whose dialogs live in subsystems above the
// shell: the program registers each one it has, and only those are enabled.
// Also the frame's delete-documents command.
#include <functional>
#include <string>

class QWidget;
class COstrelApp;

// The application's current folder a command hands to its dialog and takes back.
enum class FrameCommandFolder { none, hrpt, ahrpt, dmsp, xrit };

// Runs the dialog modally; folder (null for commands without one) holds the
// current folder before and receives the dialog's folder after.
using FrameCommandRun = std::function<void(QWidget* parent, std::string* folder)>;

void RegisterFrameCommand(int id, FrameCommandFolder folder, FrameCommandRun run);
void UnregisterFrameCommand(int id);
bool HasFrameCommand(int id);
// The modal command with automatic update suspended meanwhile; false for an
// unregistered command.
bool RunFrameCommand(int id, QWidget* parent, COstrelApp& app);

// Deletes a document and the files it names in its own folder (an image's side
// files, an animation's frame file or movie and palette), but those another
// document of the folder names: `kept` receives the sentence that says which
// stay and why (empty when none does). False, with the reason in why, when the
// document stays (nothing at all is deleted when its definition cannot be read).
bool DeleteDocumentFiles(const std::string& path, std::string* why = nullptr, std::string* kept = nullptr);
// File > Save all modified: every modified document with a path of its own is
// saved there (each reports its own failure); the status line says how many.
void OnSaveAllModified(QWidget* parent, COstrelApp& app);
// The File > Delete command: choose documents, confirm, delete.
void OnDeleteDocuments(QWidget* parent, COstrelApp& app);
