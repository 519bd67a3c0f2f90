#pragma once
// Navigation > Map options...: the map options manager of the running program.
class COstrelApp;

void RegisterMapOptionsCommand(COstrelApp& app);

// Navigation > Default overlay settings...: the user's default overlay set.
constexpr int kDefaultOverlaysCommand = 33090;
void RegisterDefaultOverlaysCommand(COstrelApp& app);

// Navigation > Features... and Series...: the features and series managers.
constexpr int kFeaturesCommand = 33028;
constexpr int kSeriesCommand = 33029;
void RegisterFeatureCommands(COstrelApp& app);
