/*
 * Hands the process over to the interpreter's entry, whose result becomes the exit code.
 */
#include "krcmd/interpreter.h"

int main(int argc, char** argv) {
  return krcmd::Main(argc, argv);
}
