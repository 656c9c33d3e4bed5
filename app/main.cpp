/*
 * Hands the arguments to ksMainEntry and exits with its status.
 */
#include "app/start.h"

int main(int argc, char** argv) {
  return ksMainEntry(argc, argv);
}
