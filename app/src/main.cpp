#include "lib.h"

int main() { return ambrelin::program_entry(); }
