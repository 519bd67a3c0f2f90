#pragma once
// Navigation > Map options...: the map options manager of the running program.
class COstrelApp;

void RegisterMapOptionsCommand(COstrelApp& app);
