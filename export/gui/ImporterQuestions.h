#pragma once
// The questions the importers ask the user, installed by the program at start-up.

// Makes every importer without a question of its own ask before it overwrites a document:
// "The document "%s" already exists. Are you sure you want to overwrite it?" (Yes/No).
void InstallImporterOverwriteQuestion();
