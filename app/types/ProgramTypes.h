#pragma once
// The classes that the main program's documents name by type id but that live in subsystems its
// own code calls nowhere else (the xRIT mission navigations and calibrations): registered with
// the factories at start-up, since a document can name them before any segment file is opened.
// Likewise the reader through which the navigations take the attitude of an AHRPT pass from its
// administrative message: the polar-orbiter subsystem that reads those messages lies above them.
void RegisterProgramTypes();
