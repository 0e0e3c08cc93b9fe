/*
 * The process entry: all work, including ending the process with its exit code, happens in
 * program_entry.
 */
#include "lib.h"

int main() { ambrelin::program_entry(); }
