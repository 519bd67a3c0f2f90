#pragma once
// The question "Save as" and "Save a copy" of a document ask before writing.
#include <string>

class QWidget;

// The program's file dialog titled "Save as" (or "Save copy as"), opened in the folder; a copy is
// proposed beside the document as "<title> copy.<extension>". False when the user cancels;
// otherwise the chosen path.
bool ChooseDocumentSavePath(const std::string& documentPath, const std::string& folder, bool copy,
                            const char* extension, const char* filter, QWidget* parent, std::string* path);
