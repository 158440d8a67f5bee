// A program of the graphical subsystem that carries the product's resources,
// so they are checked in the form the product ships them.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return 0;
}
