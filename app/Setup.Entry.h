// The program's entry: decides the run from the command line, the user's
// rights and the packages the executable carries, then runs it.
#pragma once

// Runs the whole program; returns the process's exit code: 0 when the run
// succeeded (or ended quietly), 1 when start-up or the run failed.
int SetupMain(int argc, char** argv);
