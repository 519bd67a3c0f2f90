# Library files compiled on their own, not in a unit with their neighbours
# (ZELK_LIB_UNIT_SIZE): each keeps a file-scope name (a constant, a helper of
# the anonymous namespace) that another file of its folder also defines.
set(zelk_unit_alone
  automation/gui/LoggerDlg.cpp
  automation/gui/LoggerAlarmsDlg.cpp
  automation/gui/AutoProcessingSettingsDlg.cpp
  automation/gui/AutoProcessingOperationDlgs.cpp
  overlays/gui/RangeRingsListCtrl.cpp
  export/gui/ProjectedExporterDlg.cpp
  views/ImageViewCommands.cpp
  shell/DocumentOpening.cpp
  processing/gui/RGBRecipeManagerDlg.cpp
  processing/gui/RGBChefDlg.cpp
  processing/gui/FilterDlg.cpp
  processing/gui/DEMMaskingDlg.cpp
  overlays/gui/SeriesManagerDlg.cpp
  overlays/gui/OverlaysListCtrl.cpp
  overlays/gui/OverlaysDlg.cpp
  export/gui/XRITProjectedExporterDlg.cpp
  export/gui/ProjectedMapPanel.cpp
  export/gui/PolarExportDlg.cpp
  export/gui/ImageExportRun.cpp
  export/gui/ImageExportDlg.cpp
  export/gui/GeoTIFFImporterDlg.cpp
  export/PolarOrbiterProjectedExporter.cpp
  export/GeostationaryProjectedExporter.cpp
  export/SegmentedGeostationaryProjectedExporterSource.cpp
  export/GeoTIFFProjectedExporterSink.cpp
  export/TiePointPositions.cpp
  export/Level1BExporter.cpp
  export/HRPTProjectedExporterSource.cpp
  export/DMSPProjectedExporterSource.cpp
  automation/ManagedArchive.cpp
  polar/HRPTFrame.cpp
  polar/DMSPFrame.cpp
  polar/AHRPTPacket.cpp
  processing/DEMMask.cpp
  documents/TiledImageTransform.cpp
  navigation/StationProjection.cpp
  navigation/TBUSBulletins.cpp
  navigation/SunPosition.cpp
  navigation/ScanNavigation.cpp
  navigation/PassPredictor.cpp
  navigation/OrbitEngine.cpp
  navigation/Navigation.cpp
  navigation/GeoTIFFNavigation.cpp
)
list(TRANSFORM zelk_unit_alone PREPEND ${PROJECT_SOURCE_DIR}/)
set_source_files_properties(${zelk_unit_alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# Those of the files above that define no file-scope name of each other: each group compiles as
# one unit of its own (cmake/Modules.cmake, zelk_alone_units), which parses their headers once.
# A group whose files come to clash fails to compile, as a unit of the folder would.
set(zelk_unit_alone_groups
  "automation/gui/AutoProcessingSettingsDlg.cpp automation/gui/LoggerAlarmsDlg.cpp"
  "export/gui/ProjectedExporterDlg.cpp export/gui/ImageExportDlg.cpp"
  "export/gui/PolarExportDlg.cpp export/gui/ImageExportRun.cpp"
  "processing/gui/RGBRecipeManagerDlg.cpp processing/gui/FilterDlg.cpp"
  "processing/gui/RGBChefDlg.cpp processing/gui/DEMMaskingDlg.cpp"
  "export/PolarOrbiterProjectedExporter.cpp export/GeoTIFFProjectedExporterSink.cpp export/Level1BExporter.cpp"
  "navigation/ScanNavigation.cpp navigation/Navigation.cpp"
  "navigation/TBUSBulletins.cpp navigation/StationProjection.cpp"
  "navigation/SunPosition.cpp navigation/GeoTIFFNavigation.cpp"
)
