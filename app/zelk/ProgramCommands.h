#pragma once
// The document types and commands the main program registers at start-up, before its instance
// starts; the start-up benchmark registers the same.
class COstrelApp;

void RegisterProgramCommands(COstrelApp& app);
