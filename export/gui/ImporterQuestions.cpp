/*
 * Gives the importers a yes/no box as their default question before an existing document is
 * overwritten. Only Yes returns true; any other way of closing the box counts as a refusal.
 */
#include "export/gui/ImporterQuestions.h"

#include "export/Importer.h"
#include "platform/base/Format.h"
#include "platform/gui/Dialog.h"

#include <QApplication>

void InstallImporterOverwriteQuestion()
{
    CImporter::SetDefaultOverwriteQuestion([](const std::string& path) {
        const std::string text = plat::Format(
            "The document \"%s\" already exists.\n\nAre you sure you want to overwrite it?", path.c_str());
        return plat::MessageBox(QApplication::activeWindow(), text, std::string(),
                                plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES;
    });
}
