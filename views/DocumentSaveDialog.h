#pragma once
// The question "Save as" and "Save a copy" of a document ask before writing.
#include <cstdint>
#include <string>

class QWidget;

// The program's file dialog of image and animation documents, with its preview
// pane: the pane's state kept under "Sticky things" and its pictures made in the
// application's temporary folder. It starts at the proposed path (a path ending
// in "/" names only the folder). False when the user cancels; otherwise the
// chosen path.
bool ChooseDocumentFile(bool open, const std::string& title, const std::string& proposed,
                        const char* extension, const char* filter, uint32_t flags, QWidget* parent,
                        std::string* path);

// The program's file dialog titled "Save as" (or "Save copy as"), opened in the folder; a copy is
// proposed beside the document as "<title> copy.<extension>". False when the user cancels;
// otherwise the chosen path.
bool ChooseDocumentSavePath(const std::string& documentPath, const std::string& folder, bool copy,
                            const char* extension, const char* filter, QWidget* parent, std::string* path);
