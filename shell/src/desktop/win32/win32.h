#pragma once
// <windows.h> as the front end includes it: wide-character names, no min and
// max macros, and none of the GDI macro names (ERROR) that clash with the
// core's constants.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef ERROR
