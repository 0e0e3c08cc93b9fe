#include "program/startup.h"

int main(int argc, char** argv) { return ambrelin::program_entry(argc, argv); }
