#pragma once
// The program's name and version, as plain macros: the built-in configuration and the Windows
// program file's version resource (a resource script, which reads no C++) take them from here.
#define AMBRELIN_PRODUCT_NAME "Veltrasko Ambrelin"
#define AMBRELIN_DESCRIPTION "Veltrasko Ambrelin"
#define AMBRELIN_PACKAGE_NAME "veltrasko-ambrelin"
#define AMBRELIN_VERSION_MAJOR 0
#define AMBRELIN_VERSION_MINOR 1
#define AMBRELIN_VERSION_PATCH 1
#define AMBRELIN_VERSION_TEXT "0.1.1"
