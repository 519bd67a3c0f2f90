#pragma once
// The image-document type of the program: ".qim" documents open with an image
// view in a child frame of the main window.
namespace plat {
class DocManager;
class DocTemplate;
} // namespace plat

plat::DocTemplate* RegisterImageDocumentTemplate(plat::DocManager& manager);
