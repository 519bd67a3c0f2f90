#pragma once
// File > Import > Satellites...: the satellites database of the running program.
class COstrelApp;

void RegisterSatelliteCommand(COstrelApp& app);
