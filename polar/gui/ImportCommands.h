#pragma once
// The main frame commands of the importers of raw polar-orbiter recordings.
class COstrelApp;

void RegisterImportCommands(COstrelApp& app);
