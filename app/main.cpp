/*
 * Process entry point: SetupMain does all the work and supplies the exit code.
 */
#include "Setup.Entry.h"

int main(int argc, char** argv) { return SetupMain(argc, argv); }
