#pragma once
// mingw-w64 lacks this one small header of the Windows SDK, which the WebView2
// header includes for its event registration token.

#include <stdint.h>

typedef struct EventRegistrationToken {
  int64_t value;
} EventRegistrationToken;
