#pragma once
// Running a processing macro: its enabled operations are applied, one after
// the other in kMacroRunOrder, to its document in the running program, each
// doing what the interactive dialog of the same operation does with the
// macro's settings. Runs on the user-interface thread.
#include "automation/gui/AutoProcessingMacro.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

class CImageDoc;
class CLogger;

namespace plat {
class IProgressNotification;
}

// The image is changed first (enhancement, overlays, filter, masks), products
// are made from the changed image, then it is written out (exports, print,
// animation), saved, and last archived.
inline constexpr std::array<EMacroOperation, kMacroOperationCount> kMacroRunOrder = {
    EMacroOperation::Enhance,    EMacroOperation::Navigate,   EMacroOperation::AssignSeries,
    EMacroOperation::Filter,     EMacroOperation::BlueMarble, EMacroOperation::DEM,
    EMacroOperation::Reproject,  EMacroOperation::Palette,    EMacroOperation::ExportImage,
    EMacroOperation::ExportData, EMacroOperation::Print,      EMacroOperation::Animate,
    EMacroOperation::Save,       EMacroOperation::Archive};

struct TMacroOperationOutcome {
    // skipped: the macro's own settings say this image is not for the operation.
    enum EState { done, failed, refused, cancelled, skipped };
    EMacroOperation operation = EMacroOperation::Count;
    EState state = failed;
    // What the operation did, or why it did not.
    std::string text;
    // The files it wrote.
    std::vector<std::string> outputs;
};

struct TMacroRunResult {
    // Every enabled operation done.
    bool ok = false;
    bool cancelled = false;
    // Why nothing ran (the document could not be opened); empty otherwise.
    std::string error;
    std::vector<TMacroOperationOutcome> operations;

    // One line per operation, as the log and "Test macro" show them.
    std::string Summary() const;
    const TMacroOperationOutcome* Find(EMacroOperation operation) const;
};

// document: the macro's document when the caller has it open; null finds it
// among the open documents or opens it (and closes it afterwards). Each
// operation's outcome goes to the logger when one is given. progress runs
// from 0 to 1 over the whole macro; its cancel stops between and inside
// operations.
//
// The files of a document open in the program are never written over: the
// operation that would do so fails and says why. Before an image document
// that exists is replaced, mayReplace is asked with its path (false keeps
// it); without one, as in an unattended run, the macro renews its outputs.
using ReplaceQuestion = std::function<bool(const std::string& path)>;
TMacroRunResult RunMacro(const CAutoProcessingMacro& macro, CImageDoc* document, CLogger* logger,
                         plat::IProgressNotification* progress, const ReplaceQuestion& mayReplace = {});

// A copy of the document as it now stands goes into the archive's folder for
// the image's time (the open document stays where it is); old entries are
// pruned. False with the reason.
bool ArchiveDocumentCopy(CImageDoc& doc, const CDatedArchive& archive, std::string* path, std::string* error);
