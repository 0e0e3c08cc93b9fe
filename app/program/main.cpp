#include "program/startup.h"

int main(int argc, char** argv) { ambrelin::program_entry(argc, argv); }
