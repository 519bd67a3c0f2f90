#pragma once
// How the dialogs that work on one document find the active image or
// animation and its view when nobody bound them to one.
void InstallActiveDocumentFinders();
