/*
 * Fills one combo box with the titles of the .enh files in the presets folder, and another with
 * the names the enhancement engine gives its curves.
 */
#include "processing/gui/EnhancementCombos.h"

#include "controls/ComboBoxes.h"
#include "documents/ImageEnhancement.h"
#include "platform/base/FileSystem.h"
#include "processing/EnhancementEngine.h"

#include <QComboBox>
#include <exception>

bool FillEnhancementPresetComboBox(QComboBox* combo, const std::string& dataFolder, bool keepSelection,
                                   bool addNone)
{
    if (!combo)
        return false;
    const QString kept = keepSelection ? combo->currentText() : QString();
    combo->clear();
    const std::string folder = GetEnhancementPresetsFolder(dataFolder, false);
    if (!folder.empty()) {
        try {
            plat::FileFinder finder;
            bool more = finder.FindFile(folder + "/*.enh");
            while (more) {
                // FindFile only starts the search. The first name is available after this call,
                // whose result says whether another entry follows, so the last entry is still
                // handled before the loop ends.
                more = finder.FindNextFile();
                std::string title = finder.GetFileName();
                if (finder.IsDirectory() || title.size() <= 4)
                    continue;
                // Cuts the four characters of ".enh", so "Soft.enh" is listed as "Soft"; the
                // length test above drops a file called just ".enh".
                title.resize(title.size() - 4);
                InsertComboStringSorted(combo, title, 0);
            }
        } catch (const std::exception&) {
            // A folder that cannot be read any further lists what was found.
        }
    }
    // Inserted after the sorted titles so that it stays at the top instead of being sorted among
    // them.
    if (addNone)
        combo->insertItem(0, "(none)");
    // findText gives -1 for a title no longer listed, which selects nothing.
    combo->setCurrentIndex(keepSelection ? combo->findText(kept, Qt::MatchExactly | Qt::MatchCaseSensitive)
                                         : -1);
    return true;
}

void FillCurveComboBox(QComboBox* combo)
{
    if (!combo)
        return;
    combo->clear();
    for (int shape = 0; shape <= 5; ++shape)
        combo->addItem(QString::fromStdString(CEnhancementEngine::GetCurveName(shape)));
}
