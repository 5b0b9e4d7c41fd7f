// The Windows API headers, included the same way by every file of the Win32
// backend: Winsock 2 before windows.h (which would otherwise pull in the old
// Winsock), without the min/max macros and the rarely used parts.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <winsock2.h>
#include <windows.h>
