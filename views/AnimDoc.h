#pragma once
// The animation document (".qam"): an image definition whose frames live in a
// frame data file (".afd") beside it. The frames are held and played by the
// player of the document's view, which writes them when the document is saved.
// Frames made from a palette image keep that palette (".fpp") beside them.
#include "documents/AutoProcessing.h"
#include "documents/ImageDefinition.h"
#include "platform/gui/DocView.h"
#include "processing/FormulaPalette.h"
#include "processing/FramePaletteSource.h"

#include <functional>
#include <optional>
#include <string>

class CAnimView;

class CAnimDoc : public plat::Document, public IAutoReloadableDocument, public IFramePaletteSource {
public:
    CAnimDoc();
    ~CAnimDoc() override;

    bool OnNewDocument() override { return false; }
    bool OnOpenDocument(const std::string& path) override;
    bool OnSaveDocument(const std::string& path) override;
    void DeleteContents() override;
    // The players' copies are removed before the windows go, while the window is served and the
    // document stays busy ("being closed").
    bool CanCloseFrame(plat::MDIChildFrame* frame) override;
    void OnCloseDocument() override;
    // The window's caption shows an unsaved change as a "*" after the file's name.
    void SetModifiedFlag(bool modified = true) override;
    // Frames read from a movie are unsaved until they are saved as a frame file, though the
    // user changed nothing.
    void MarkUnsavedMovie();
    // Whether a reload would drop something the user did: a change that is not only frames
    // read from a movie.
    bool HoldsUserEdits() const { return IsModified() && !m_unsavedMovieOnly; }
    // Frames were added to the animation's files by other work. Without edits of the user's the
    // animation is read again; with them it stays as it is, and its next save asks.
    void FramesAddedOutside();
    // Saves under a new name, which the document takes. A failure leaves the
    // document's name and any file at the chosen path as they were.
    bool SaveAs(const std::string& path);
    // Writes a copy under another name: the document keeps its own name,
    // files, title and changed state.
    bool SaveCopy(const std::string& path);
    // Re-reads the definition after the file changed outside, keeping the
    // playback settings in memory.
    bool ReloadImageDefinition() override;
    // Ends the frames' reload that follows ReloadImageDefinition: a reload that did not bring
    // the new frames puts back the definition and palette that go with the frames still held.
    void EndReload(bool framesReloaded);

    CImageDefinition& GetDefinition() { return m_definition; }
    // The document's animation view, which holds and writes its frames; null when it has none.
    CAnimView* FindView();
    // The frame data file the definition names, in the document's folder.
    std::string GetFrameFilePath() const;
    // Reads the palette file the definition names (only a ".fpp" in the document's folder);
    // a palette that cannot be read leaves the animation without one: false, with the warning
    // that says which file and why.
    bool LoadPalette(std::string* warning = nullptr);
    bool HasPaletteFile() const { return m_hasPaletteFile; }
    bool IsRGBProduct() const { return m_isRGBProduct; }
    const CFormulaPalette* GetFramePalette() const override
    {
        return m_hasPaletteFile ? &m_palette : nullptr;
    }
    // The reason of the last failure, as shown to the user.
    const std::string& GetError() const { return m_error; }
    // Runs when a save has written the new frames and not yet the definition;
    // false fails the save there (tests stand in a full disk with it).
    static void SetFramesWrittenHook(std::function<bool()> hook);

private:
    void ClosePlayers();
    CImageDefinition m_definition;
    CFormulaPalette m_palette;
    bool m_hasPaletteFile = false;
    bool m_isRGBProduct = false;
    bool m_savingCopy = false;
    bool m_unsavedMovieOnly = false;
    std::string m_error;
    // What the last reload's definition replaced, until its frames have been reloaded.
    struct TBeforeReload {
        CImageDefinition definition;
        CFormulaPalette palette;
        bool hasPaletteFile;
        bool isRGBProduct;
    };
    std::optional<TBeforeReload> m_beforeReload;

    // Whether the frames on disk are others than the view holds: the document's file names
    // another frame file now, or the one it names was written since it was read.
    bool FramesChangedOutside(CAnimView& view) const;
};

// The document of the main frame's active MDI child when it is an animation document.
CAnimDoc* GetActiveAnimDoc(plat::MDIFrame* mainFrame);
