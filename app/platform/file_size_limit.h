#pragma once
// The file-size limit (RLIMIT_FSIZE) met with errors on Linux: by default the system ends a
// process that writes past it with SIGXFSZ, before the write can report anything.
namespace ambrelin::platform {

// From now on a write past the limit fails with EFBIG, which every write reports like any other
// failure. The programs that the program starts get the system's default back.
void ignore_file_size_signal();

}  // namespace ambrelin::platform
