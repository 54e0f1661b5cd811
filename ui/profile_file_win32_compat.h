#pragma once
// Lets profile_file.cpp's POSIX writer build with the Windows C runtime. The
// native window stores its settings through the system's profile service, so
// on Windows only the file's location and title rules are used.
#include <io.h>
#include <process.h>

#define O_CLOEXEC 0
#define fsync _commit
