#pragma once
// Reads image and animation documents for the file dialogs' preview pane.
#include "core/gui/FileDialog.h"

#include <functional>

class CDocumentPreviewReader : public IDocumentDetailsReader {
public:
    bool ReadDetails(const std::string& path, TDocumentDetails* details) override;
    bool LoadPreview(const std::string& file, bool animation, const std::string& workFolder, int maxWidth,
                     int maxHeight, QImage* picture) override;
    // Makes every file dialog of the program preview documents through this reader, and
    // animations through the player.
    static void Install();
    // Tests: run on the thread that makes an animation's preview, before it reads the frame.
    static void SetPreviewHookForTests(std::function<void()> hook);
    // Tests: run on that thread at each report of the frame file's open, before the open asks
    // whether the preview is still wanted.
    static void SetOpenReportHookForTests(std::function<void()> hook);
    // Tests: the previews' threads that have not ended (a dialog's end leaves one that is still
    // working to end by itself).
    static int RunningLoadsForTests();
};
