#include "program/startup.h"

// The entry of the window module, which the program file carries and a running instance loads.
extern "C" __attribute__((visibility("default"))) int ambrelin_window_main(int argc, char** argv) {
  ambrelin::program_entry(argc, argv);  // ends the process itself
}
