#include <sys/stat.h>

#include "startup/run.h"

int main() {
  // What the program, its libraries and the web engine's processes create is the user's alone.
  // Set before any thread or child process exists, so that every one of them inherits it.
  ::umask(077);
  larkscrib::run();
}
