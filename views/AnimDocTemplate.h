#pragma once
// The animation-document type of the program: ".qam" documents open with an
// animation view in a child frame of the main window.
namespace plat {
class DocManager;
class DocTemplate;
} // namespace plat

plat::DocTemplate* RegisterAnimationDocumentTemplate(plat::DocManager& manager);
