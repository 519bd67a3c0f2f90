#pragma once
// Utilities > Automatic processing settings...: the macro-set editor.
constexpr int kAutoProcessingSettingsCommand = 32824;

void RegisterAutoProcessingSettingsCommand();
